// The URL of a Postman request built from the parts of its URL object, the
// way Postman puts them together: disabled query parameters left out, path
// segments ":name" filled from the URL's variables, the characters that
// would change a query's meaning percent-encoded.
#include "postman_url.h"

#include <cstdio>
#include <cstring>

#include "json.h"

namespace ac {
namespace {

const char *const kParts[] = {"protocol", "host", "path", "port", "query", "hash"};

bool has_parts(yyjson_val *url) {
    for (const char *part : kParts) {
        yyjson_val *v = yyjson_obj_get(url, part);
        if (v && !yyjson_is_null(v)) return true;
    }
    return false;
}

yyjson_val *nonempty_str(yyjson_val *obj, const char *key) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    return yyjson_is_str(v) && yyjson_get_len(v) > 0 ? v : nullptr;
}

// The value of the path variable called name (len bytes) when it is a
// string that is not empty: the first element of "variable" whose "key" (or,
// without one, "id") is that name.
yyjson_val *path_variable(yyjson_val *url, const char *name, size_t len) {
    yyjson_arr_iter iter = yyjson_arr_iter_with(yyjson_obj_get(url, "variable"));
    while (yyjson_val *var = yyjson_arr_iter_next(&iter)) {
        if (!yyjson_is_obj(var)) continue;
        yyjson_val *key = yyjson_obj_get(var, "key");
        if (!yyjson_is_str(key)) key = yyjson_obj_get(var, "id");
        if (!yyjson_is_str(key) || yyjson_get_len(key) != len || std::memcmp(yyjson_get_str(key), name, len) != 0)
            continue;
        return nonempty_str(var, "value");
    }
    return nullptr;
}

void put_segment(TextBuf &out, yyjson_val *url, const char *seg, size_t len) {
    if (len > 1 && seg[0] == ':') {
        if (yyjson_val *value = path_variable(url, seg + 1, len - 1)) {
            out.put(value);
            return;
        }
    }
    out.put(seg, len);
}

// "/" and the segments joined by "/". A string path loses one leading "/"
// first, and "" is no path at all.
void put_path(TextBuf &out, yyjson_val *url, yyjson_val *path) {
    if (yyjson_is_str(path)) {
        const char *p = yyjson_get_str(path);
        size_t len = yyjson_get_len(path);
        if (len == 0) return;
        out.put('/');
        if (len == 1 && p[0] == '/') return;
        if (p[0] == '/') ++p, --len;
        const char *end = p + len;
        for (;;) {
            const char *slash = static_cast<const char *>(std::memchr(p, '/', static_cast<size_t>(end - p)));
            const char *seg_end = slash ? slash : end;
            put_segment(out, url, p, static_cast<size_t>(seg_end - p));
            if (!slash) break;
            out.put('/');
            p = slash + 1;
        }
        return;
    }
    if (!yyjson_is_arr(path)) return;
    out.put('/');
    bool first = true;
    yyjson_arr_iter iter = yyjson_arr_iter_with(path);
    while (yyjson_val *seg = yyjson_arr_iter_next(&iter)) {
        if (!yyjson_is_str(seg)) continue;
        if (!first) out.put('/');
        put_segment(out, url, yyjson_get_str(seg), yyjson_get_len(seg));
        first = false;
    }
}

// A query key or value with "&" and "#" (and "=" in a key) percent-encoded,
// except inside {{name}} placeholders, which are substituted later.
void put_query_text(TextBuf &out, yyjson_val *str, bool is_key) {
    const char *p = yyjson_get_str(str);
    size_t len = yyjson_get_len(str);
    for (size_t i = 0; i < len; ++i) {
        if (p[i] == '{' && i + 1 < len && p[i + 1] == '{') {
            size_t j = i + 2;
            while (j < len && p[j] != '{' && p[j] != '}') ++j;
            if (j + 1 < len && p[j] == '}' && p[j + 1] == '}') {
                out.put(p + i, j + 2 - i);
                i = j + 1;
                continue;
            }
        }
        if (p[i] == '&')
            out.put("%26");
        else if (p[i] == '#')
            out.put("%23");
        else if (p[i] == '=' && is_key)
            out.put("%3D");
        else
            out.put(p[i]);
    }
}

// "?" and the parameters that are not disabled, joined by "&": each its key
// (or nothing) and, when its value is a string, "=" and the value. Nothing
// when that text is empty.
void put_query(TextBuf &out, yyjson_val *query) {
    TextBuf q;
    bool first = true;
    yyjson_arr_iter iter = yyjson_arr_iter_with(query);
    while (yyjson_val *param = yyjson_arr_iter_next(&iter)) {
        if (!yyjson_is_obj(param) || yyjson_is_true(yyjson_obj_get(param, "disabled"))) continue;
        if (!first) q.put('&');
        first = false;
        yyjson_val *key = yyjson_obj_get(param, "key");
        yyjson_val *value = yyjson_obj_get(param, "value");
        if (yyjson_is_str(key)) put_query_text(q, key, true);
        if (yyjson_is_str(value)) {
            q.put('=');
            put_query_text(q, value, false);
        }
    }
    if (q.failed()) out.fail();
    if (q.len() == 0) return;
    out.put('?');
    out.put(q.data(), q.len());
}

void build(TextBuf &out, yyjson_val *url) {
    if (yyjson_val *protocol = nonempty_str(url, "protocol")) {
        out.put(protocol);
        size_t len = yyjson_get_len(protocol);
        if (len < 3 || std::memcmp(yyjson_get_str(protocol) + len - 3, "://", 3) != 0) out.put("://");
    }
    yyjson_val *auth = yyjson_obj_get(url, "auth");
    if (yyjson_val *user = yyjson_is_obj(auth) ? nonempty_str(auth, "user") : nullptr) {
        out.put(user);
        if (yyjson_val *password = nonempty_str(auth, "password")) {
            out.put(':');
            out.put(password);
        }
        out.put('@');
    }
    yyjson_val *host = yyjson_obj_get(url, "host");
    if (yyjson_is_str(host)) {
        out.put(host);
    } else {
        bool first = true;
        yyjson_arr_iter iter = yyjson_arr_iter_with(host);
        while (yyjson_val *piece = yyjson_arr_iter_next(&iter)) {
            if (!yyjson_is_str(piece)) continue;
            if (!first) out.put('.');
            out.put(piece);
            first = false;
        }
    }
    yyjson_val *port = yyjson_obj_get(url, "port");
    if (yyjson_is_str(port) && yyjson_get_len(port) > 0) {
        out.put(':');
        out.put(port);
    } else if (yyjson_is_uint(port)) {
        char digits[24];
        int n = std::snprintf(digits, sizeof digits, ":%llu", static_cast<unsigned long long>(yyjson_get_uint(port)));
        out.put(digits, static_cast<size_t>(n));
    }
    put_path(out, url, yyjson_obj_get(url, "path"));
    put_query(out, yyjson_obj_get(url, "query"));
    if (yyjson_val *hash = nonempty_str(url, "hash")) {
        out.put('#');
        out.put(hash);
    }
}

}  // namespace

void postman_url(TextBuf &out, yyjson_val *url) {
    if (yyjson_is_str(url)) {
        out.put(url);
    } else if (yyjson_is_obj(url)) {
        if (has_parts(url))
            build(out, url);
        else if (yyjson_val *raw = yyjson_obj_get(url, "raw"); yyjson_is_str(raw))
            out.put(raw);
    }
}

}  // namespace ac
