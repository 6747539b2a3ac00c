// The Postman request model shared by the import and the run engine.
#include "postman_request.h"

#include <algorithm>
#include <vector>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <strings.h>

namespace postman {
namespace {

std::string str_of(yyjson_val *v) { return yyjson_is_str(v) ? std::string(yyjson_get_str(v), yyjson_get_len(v)) : ""; }

std::string str_member(yyjson_val *obj, const char *key) { return str_of(yyjson_obj_get(obj, key)); }

bool is_disabled(yyjson_val *elem) { return yyjson_is_true(yyjson_obj_get(elem, "disabled")); }

bool iequals(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

std::string json_text(yyjson_val *v) {
    size_t len = 0;
    char *text = yyjson_val_write(v, 0, &len);
    if (!text) throw std::bad_alloc();
    std::string out(text, len);
    free(text);
    return out;
}

// Values of the request object's document, a failed allocation thrown.
struct Out {
    yyjson_mut_doc *doc;
    const Substitute *sub;

    yyjson_mut_val *check(yyjson_mut_val *v) {
        if (!v) throw std::bad_alloc();
        return v;
    }
    yyjson_mut_val *str(const std::string &s) { return check(yyjson_mut_strncpy(doc, s.data(), s.size())); }
    yyjson_mut_val *obj() { return check(yyjson_mut_obj(doc)); }
    yyjson_mut_val *arr() { return check(yyjson_mut_arr(doc)); }
    void add(yyjson_mut_val *o, const std::string &key, yyjson_mut_val *v) {
        if (!yyjson_mut_obj_add(o, str(key), v)) throw std::bad_alloc();
    }
    void add(yyjson_mut_val *o, const std::string &key, const std::string &value) { add(o, key, str(value)); }
    void append(yyjson_mut_val *a, yyjson_mut_val *v) {
        if (!yyjson_mut_arr_append(a, v)) throw std::bad_alloc();
    }
    std::string resolve(const std::string &text) const { return sub ? (*sub)(text) : text; }
};

// ---- the URL from its parts ------------------------------------------------

bool has_parts(yyjson_val *url) {
    for (const char *part : {"protocol", "host", "path", "port", "query", "hash"}) {
        yyjson_val *v = yyjson_obj_get(url, part);
        if (v && !yyjson_is_null(v)) return true;
    }
    return false;
}

// A segment ":name" (the name ends at the first "."), its name's value from
// the URL's variables put in its place when that is a string not empty.
std::string path_segment(const std::string &segment, yyjson_val *variables) {
    if (segment.size() < 2 || segment[0] != ':') return segment;
    size_t dot = segment.find('.');
    std::string name = segment.substr(1, dot == std::string::npos ? std::string::npos : dot - 1);
    if (name.empty()) return segment;
    yyjson_arr_iter it = yyjson_arr_iter_with(variables);
    for (yyjson_val *v; (v = yyjson_arr_iter_next(&it));) {
        if (!yyjson_is_obj(v)) continue;
        yyjson_val *key = yyjson_obj_get(v, "key");
        if (!yyjson_is_str(key) || yyjson_get_len(key) == 0) key = yyjson_obj_get(v, "id");
        if (str_of(key) != name) continue;
        yyjson_val *value = yyjson_obj_get(v, "value");
        if (yyjson_is_str(value) && yyjson_get_len(value) > 0) return str_of(value) + segment.substr(name.size() + 1);
        return segment;
    }
    return segment;
}

// A query key or value with "&" and "#" (and "=" in a key) encoded, so that
// the text cannot cut the query; {{placeholders}} stay as they are.
void put_query_text(std::string &out, const std::string &text, bool is_key) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '{') {
            size_t j = i + 2;
            while (j < text.size() && text[j] != '{' && text[j] != '}') ++j;
            if (j + 1 < text.size() && text[j] == '}' && text[j + 1] == '}') {
                out.append(text, i, j + 2 - i);
                i = j + 1;
                continue;
            }
        }
        if (text[i] == '&')
            out += "%26";
        else if (text[i] == '#')
            out += "%23";
        else if (text[i] == '=' && is_key)
            out += "%3D";
        else
            out += text[i];
    }
}

// "?" and the parameters not disabled, joined by "&": each its key and, when
// its value is a string, "=" and the value; "?" alone when every enabled
// parameter is empty; nothing when none is enabled.
void put_query(std::string &out, yyjson_val *query) {
    if (yyjson_is_str(query)) {
        if (yyjson_get_len(query)) out += "?" + str_of(query);
        return;
    }
    std::string q;
    bool any = false;
    yyjson_arr_iter it = yyjson_arr_iter_with(query);
    for (yyjson_val *p; (p = yyjson_arr_iter_next(&it));) {
        if (!yyjson_is_obj(p) || is_disabled(p)) continue;
        if (any) q += '&';
        any = true;
        yyjson_val *key = yyjson_obj_get(p, "key");
        yyjson_val *value = yyjson_obj_get(p, "value");
        if (yyjson_is_str(key)) put_query_text(q, str_of(key), true);
        if (yyjson_is_str(value)) {
            q += '=';
            put_query_text(q, str_of(value), false);
        }
    }
    if (any) out += "?" + q;
}

std::string join_host(yyjson_val *host) {
    if (yyjson_is_str(host)) return str_of(host);
    std::string out;
    bool first = true;
    yyjson_arr_iter it = yyjson_arr_iter_with(host);
    for (yyjson_val *piece; (piece = yyjson_arr_iter_next(&it));) {
        if (!yyjson_is_str(piece)) continue;
        if (!first) out += '.';
        out += str_of(piece);
        first = false;
    }
    return out;
}

// "/" and the segments joined by "/"; a string path loses one leading "/"
// first, and "" is no path at all.
std::string join_path(yyjson_val *path, yyjson_val *variables) {
    std::string out;
    if (yyjson_is_str(path)) {
        std::string p = str_of(path);
        if (p.empty()) return out;
        out += '/';
        if (p == "/") return out;
        if (p[0] == '/') p.erase(0, 1);
        size_t start = 0;
        for (;;) {
            size_t slash = p.find('/', start);
            out += path_segment(p.substr(start, slash == std::string::npos ? std::string::npos : slash - start), variables);
            if (slash == std::string::npos) break;
            out += '/';
            start = slash + 1;
        }
        return out;
    }
    if (!yyjson_is_arr(path)) return out;
    out += '/';
    bool first = true;
    yyjson_arr_iter it = yyjson_arr_iter_with(path);
    for (yyjson_val *seg; (seg = yyjson_arr_iter_next(&it));) {
        if (!yyjson_is_str(seg)) continue;
        if (!first) out += '/';
        out += path_segment(str_of(seg), variables);
        first = false;
    }
    return out;
}

std::string url_from_parts(yyjson_val *url) {
    std::string out;
    std::string protocol = str_member(url, "protocol");
    if (!protocol.empty()) {
        out += protocol;
        if (out.size() < 3 || out.compare(out.size() - 3, 3, "://") != 0) out += "://";
    }
    yyjson_val *auth = yyjson_obj_get(url, "auth");
    std::string user = str_member(auth, "user");
    if (!user.empty()) {
        out += user;
        std::string password = str_member(auth, "password");
        if (!password.empty()) out += ":" + password;
        out += '@';
    }
    out += join_host(yyjson_obj_get(url, "host"));
    yyjson_val *port = yyjson_obj_get(url, "port");
    if (yyjson_is_str(port) && yyjson_get_len(port) > 0)
        out += ":" + str_of(port);
    else if (yyjson_is_uint(port))
        out += ":" + std::to_string(yyjson_get_uint(port));
    out += join_path(yyjson_obj_get(url, "path"), yyjson_obj_get(url, "variable"));
    put_query(out, yyjson_obj_get(url, "query"));
    std::string hash = str_member(url, "hash");
    if (!hash.empty()) out += "#" + hash;
    return out;
}

// ---- the URL as sent ---------------------------------------------------------

enum Set { kFragment, kPath, kUserinfo, kQuery };

bool in_set(unsigned char c, Set set) {
    if (c < 0x20 || c >= 0x7f) return true;
    if (set == kQuery) return std::strchr(" \"#'<>", c) != nullptr;
    if (std::strchr(" \"<>`", c)) return true;
    if (set == kFragment) return false;
    if (std::strchr("#?{}", c)) return true;
    if (set == kPath) return false;
    return std::strchr("/:;=@[\\]^|", c) != nullptr;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

void put_encoded(std::string &out, const std::string &text, Set set) {
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out.append(text, i, 3);
            i += 2;
        } else if (in_set(c, set)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// ---- auth, headers, bodies ---------------------------------------------------

// Postman's auth object ({"type": T, T: [{"key","value"}]}, or T: {key:
// value} in older files) flattened into the library's {"type": T, key:
// value...}.
yyjson_mut_val *flat_auth(Out &o, yyjson_val *auth, std::string &type) {
    type = str_member(auth, "type");
    yyjson_mut_val *out = o.obj();
    if (type.empty()) return out;
    o.add(out, "type", type);
    yyjson_val *params = yyjson_obj_get(auth, type.c_str());
    auto add_param = [&](const std::string &key, yyjson_val *value) {
        if (key.empty() || key == "type" || !value) return;
        if (yyjson_is_str(value))
            o.add(out, key, o.resolve(str_of(value)));
        else
            o.add(out, key, o.check(yyjson_val_mut_copy(o.doc, value)));
    };
    if (yyjson_is_arr(params)) {
        yyjson_arr_iter it = yyjson_arr_iter_with(params);
        for (yyjson_val *p; (p = yyjson_arr_iter_next(&it));)
            if (yyjson_is_obj(p)) add_param(str_member(p, "key"), yyjson_obj_get(p, "value"));
    } else if (yyjson_is_obj(params)) {
        yyjson_obj_iter it = yyjson_obj_iter_with(params);
        for (yyjson_val *k; (k = yyjson_obj_iter_next(&it));) add_param(yyjson_get_str(k), yyjson_obj_iter_get_val(k));
    }
    return out;
}

// A raw JSON text with its // and /* */ comments taken out (strings kept),
// as newman sends it.
std::string strip_json_comments(const std::string &text) {
    if (text.find("//") == std::string::npos && text.find("/*") == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            out += c;
            if (c == '\\' && i + 1 < text.size()) {
                out += text[++i];
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
            if (i < text.size()) out += text[i];
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            size_t end = text.find("*/", i + 2);
            if (end == std::string::npos) break;
            i = end + 1;
        } else {
            out += c;
        }
    }
    return out;
}

// The raw body's Content-Type as newman picks it from options.raw.language
// (case as written); text for any other language or none.
const char *raw_body_type(yyjson_val *body) {
    std::string language = str_member(yyjson_obj_get(yyjson_obj_get(body, "options"), "raw"), "language");
    for (const char *known : {"json", "xml", "html", "javascript"})
        if (language == known) return known;
    return "text";
}

yyjson_mut_val *form_list(Out &o, yyjson_val *params) {
    yyjson_mut_val *form = o.arr();
    yyjson_arr_iter it = yyjson_arr_iter_with(params);
    for (yyjson_val *p; (p = yyjson_arr_iter_next(&it));) {
        yyjson_val *key = yyjson_obj_get(p, "key");
        if (!yyjson_is_obj(p) || !yyjson_is_str(key) || is_disabled(p)) continue;
        yyjson_mut_val *pair = o.obj();
        o.add(pair, "key", o.resolve(str_of(key)));
        o.add(pair, "value", o.resolve(value_text(yyjson_obj_get(p, "value"))));
        o.append(form, pair);
    }
    return form;
}

// A file path as a collection names it, resolved into *path; false for no
// path: an empty one, or one holding a NUL, which names no file a system call
// could open.
bool file_path(Out &o, const std::string &src, std::string *path) {
    if (src.empty()) return false;
    *path = o.resolve(src);
    return path->find('\0') == std::string::npos;
}

// A text part {"name", "value"}; a file part {"name", "file"} for each file
// that its "src" names (one path or several); a file parameter without a
// file (no "src", or an empty one) is an empty part with the file name "",
// as newman sends it.
yyjson_mut_val *part_list(Out &o, yyjson_val *params) {
    yyjson_mut_val *parts = o.arr();
    yyjson_arr_iter it = yyjson_arr_iter_with(params);
    for (yyjson_val *p; (p = yyjson_arr_iter_next(&it));) {
        yyjson_val *key = yyjson_obj_get(p, "key");
        if (!yyjson_is_obj(p) || !yyjson_is_str(key) || is_disabled(p)) continue;
        std::string name = o.resolve(str_of(key));
        std::string content_type = str_member(p, "contentType");
        auto add = [&](const char *member, const std::string &value) {
            yyjson_mut_val *part = o.obj();
            o.add(part, "name", name);
            o.add(part, member, value);
            if (!content_type.empty()) o.add(part, "content_type", o.resolve(content_type));
            o.append(parts, part);
            return part;
        };
        if (str_member(p, "type") != "file") {
            add("value", o.resolve(value_text(yyjson_obj_get(p, "value"))));
            continue;
        }
        yyjson_val *src = yyjson_obj_get(p, "src");
        if (!src || yyjson_is_null(src) || (yyjson_is_str(src) && yyjson_get_len(src) == 0) ||
            (yyjson_is_arr(src) && yyjson_arr_size(src) == 0)) {
            o.add(add("value", std::string()), "filename", std::string());
            continue;
        }
        auto add_file = [&](yyjson_val *f) {
            if (std::string path; file_path(o, str_of(f), &path)) add("file", path);
        };
        if (yyjson_is_str(src)) {
            add_file(src);
            continue;
        }
        yyjson_arr_iter files = yyjson_arr_iter_with(src);
        for (yyjson_val *f; (f = yyjson_arr_iter_next(&files));) add_file(f);
    }
    return parts;
}

std::string quote(const std::string &text) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    if (!doc) throw std::bad_alloc();
    yyjson_mut_val *v = yyjson_mut_strncpy(doc, text.data(), text.size());
    size_t len = 0;
    char *json = v ? yyjson_mut_val_write(v, 0, &len) : nullptr;
    yyjson_mut_doc_free(doc);
    if (!json) throw std::bad_alloc();
    std::string out(json, len);
    free(json);
    return out;
}

// The JSON body that newman sends for a GraphQL body: "query" and
// "operationName" when they are strings, then "variables": a text as it is
// written (JSON text, or a template that placeholders make JSON; "" left
// out), any other value as JSON.
std::string graphql_text(Out &o, yyjson_val *graphql) {
    std::string out = "{";
    auto lead = [&](const char *key) {
        if (out.size() > 1) out += ',';
        out += key;
    };
    yyjson_val *query = yyjson_obj_get(graphql, "query");
    if (yyjson_is_str(query)) {
        lead("\"query\":");
        out += quote(o.resolve(str_of(query)));
    }
    yyjson_val *operation = yyjson_obj_get(graphql, "operationName");
    if (yyjson_is_str(operation)) {
        lead("\"operationName\":");
        out += quote(o.resolve(str_of(operation)));
    }
    yyjson_val *variables = yyjson_obj_get(graphql, "variables");
    if (yyjson_is_str(variables)) {
        std::string text = o.resolve(str_of(variables));
        if (!text.empty()) {
            lead("\"variables\":");
            out += text;
        }
    } else if (variables && !yyjson_is_null(variables)) {
        lead("\"variables\":");
        out += json_text(variables);
    }
    return out + "}";
}

struct Body {
    std::string text;
    std::string type = "raw";  // "raw": no body
    const char *data_key = nullptr;
    yyjson_mut_val *data = nullptr;
};

Body body_of(Out &o, yyjson_val *body) {
    Body out;
    if (!yyjson_is_obj(body) || is_disabled(body)) return out;
    std::string mode = str_member(body, "mode");
    if (mode.empty() || mode == "raw") {
        yyjson_val *raw = yyjson_obj_get(body, "raw");
        out.text = o.resolve(yyjson_is_str(raw) ? str_of(raw) : raw ? json_text(raw) : "");
        if (out.text.empty()) return out;
        out.type = raw_body_type(body);
        if (out.type == "json") out.text = strip_json_comments(out.text);
    } else if (mode == "urlencoded" || mode == "formdata") {
        bool urlencoded = mode == "urlencoded";
        yyjson_val *params = yyjson_obj_get(body, mode.c_str());
        yyjson_mut_val *list = urlencoded ? form_list(o, params) : part_list(o, params);
        // Nothing left to send is no body at all, as Postman sends an empty list.
        if (yyjson_mut_arr_size(list) == 0) return out;
        out.type = urlencoded ? "urlencoded" : "multipart";
        out.data_key = urlencoded ? "form" : "parts";
        out.data = list;
    } else if (mode == "file") {
        yyjson_val *file = yyjson_obj_get(body, "file");
        if (std::string path; file_path(o, str_member(file, "src"), &path)) {
            out.type = "file";
            out.data_key = "body_file";
            out.data = o.str(path);
        } else if (yyjson_is_str(yyjson_obj_get(file, "content"))) {
            out.text = o.resolve(str_member(file, "content"));
            if (!out.text.empty()) out.type = "text";
        }
    } else if (mode == "graphql") {
        yyjson_val *graphql = yyjson_obj_get(body, "graphql");
        if (!yyjson_is_obj(graphql)) return out;
        out.text = graphql_text(o, graphql);
        out.type = "json";
    }
    return out;
}

}  // namespace

void Behavior::merge(yyjson_val *ppb) {
    if (!yyjson_is_obj(ppb)) return;
    yyjson_val *v;
    if (yyjson_is_bool(v = yyjson_obj_get(ppb, "followRedirects"))) follow_redirects = yyjson_get_bool(v);
    if (yyjson_is_int(v = yyjson_obj_get(ppb, "maxRedirects"))) max_redirects = static_cast<int>(yyjson_get_sint(v));
    if (yyjson_is_bool(v = yyjson_obj_get(ppb, "strictSSL"))) strict_ssl = yyjson_get_bool(v);
    if (yyjson_is_bool(v = yyjson_obj_get(ppb, "disableBodyPruning"))) disable_body_pruning = yyjson_get_bool(v);
    if (yyjson_is_bool(v = yyjson_obj_get(ppb, "disableUrlEncoding"))) disable_url_encoding = yyjson_get_bool(v);
}

bool body_pruned(const std::string &method, const Behavior &behavior) {
    if (behavior.disable_body_pruning) return false;
    for (const char *m : {"GET", "HEAD", "COPY", "PURGE", "UNLOCK"})
        if (method == m) return true;
    return false;
}

std::string method_of(yyjson_val *request) {
    std::string method = str_member(request, "method");
    method.resize(std::min(method.size(), method.find('\0')));  // what a C string of it keeps
    for (char &c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return method.empty() ? "GET" : method;
}

std::string value_text(yyjson_val *value) {
    if (!value || yyjson_is_null(value)) return "";
    if (yyjson_is_str(value)) return str_of(value);
    return json_text(value);
}

namespace {

// JavaScript's Number::toString: the shortest digits that read back as the
// same double, placed as ECMAScript places them.
std::string js_number(double v) {
    if (v == 0) return "0";
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
    char buf[40];
    int precision = 1;
    for (; precision < 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*e", precision - 1, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    std::snprintf(buf, sizeof buf, "%.*e", precision - 1, v);
    std::string text(buf);
    std::string sign = text[0] == '-' ? "-" : "";
    if (!sign.empty()) text.erase(0, 1);
    size_t e = text.find('e');
    int exponent = std::atoi(text.c_str() + e + 1);
    std::string digits;
    for (size_t i = 0; i < e; ++i)
        if (text[i] != '.') digits += text[i];
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int k = static_cast<int>(digits.size()), n = exponent + 1;
    if (k <= n && n <= 21) return sign + digits + std::string(static_cast<size_t>(n - k), '0');
    if (0 < n && n <= 21) return sign + digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
    if (-6 < n && n <= 0) return sign + "0." + std::string(static_cast<size_t>(-n), '0') + digits;
    std::string mantissa = digits.substr(0, 1) + (k > 1 ? "." + digits.substr(1) : "");
    return sign + mantissa + "e" + (n - 1 >= 0 ? "+" : "-") + std::to_string(std::abs(n - 1));
}

}  // namespace

std::string js_string(yyjson_val *value) {
    switch (yyjson_get_type(value)) {
    case YYJSON_TYPE_STR: return str_of(value);
    case YYJSON_TYPE_NULL: return "null";
    case YYJSON_TYPE_BOOL: return yyjson_get_bool(value) ? "true" : "false";
    case YYJSON_TYPE_NUM:
        if (yyjson_is_sint(value) && std::llabs(yyjson_get_sint(value)) < 1000000000000000000LL)
            return std::to_string(yyjson_get_sint(value));
        if (yyjson_is_uint(value) && yyjson_get_uint(value) < 1000000000000000000ULL)
            return std::to_string(yyjson_get_uint(value));
        return js_number(yyjson_get_num(value));
    case YYJSON_TYPE_ARR: {
        // Nested arrays are joined into one text, walked with a stack of
        // their own: a file may nest them a million deep.
        std::string out;
        struct Level {
            yyjson_arr_iter it;
            bool first;
        };
        std::vector<Level> stack{{yyjson_arr_iter_with(value), true}};
        while (!stack.empty()) {
            yyjson_val *v = yyjson_arr_iter_next(&stack.back().it);
            if (!v) {
                stack.pop_back();
                continue;
            }
            if (!stack.back().first) out += ',';
            stack.back().first = false;
            if (yyjson_is_arr(v))
                stack.push_back({yyjson_arr_iter_with(v), true});
            else if (!yyjson_is_null(v))
                out += js_string(v);  // a scalar or an object: no deeper
        }
        return out;
    }
    case YYJSON_TYPE_OBJ: return "[object Object]";
    default: return "";
    }
}

std::string url_text(yyjson_val *url) {
    if (yyjson_is_str(url)) return str_of(url);
    if (!yyjson_is_obj(url)) return "";
    if (has_parts(url)) return url_from_parts(url);
    return str_member(url, "raw");
}

namespace {

// The text with every {{placeholder}} that holds one of . : / ? # @ & ]
// (and no brace) masked by '_', as newman's URL parser looks past them when
// it cuts the URL into parts.
std::string mask_placeholders(const std::string &text) {
    std::string out = text;
    for (size_t at = out.find("{{"); at != std::string::npos; at = out.find("{{", at + 1)) {
        size_t end = out.find_first_of("{}", at + 2);
        if (end == std::string::npos || out.compare(end, 2, "}}") != 0) continue;
        if (out.find_first_of(".:/?#@&]", at + 2) >= end) continue;
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(end + 2), '_');
        at = end + 1;
    }
    return out;
}

}  // namespace

std::string encode_url(const std::string &text) {
    // The parts as postman-url-encoder's parser cuts them: the fragment at
    // the first "#", the query at the first "?", the scheme before "://",
    // the path from the first "/", the user information before the last "@",
    // each looked for outside the placeholders that hold such a mark.
    std::string rest = text;
    size_t start = rest.find_first_not_of(" \t\r\n\f\v");
    rest.erase(0, start == std::string::npos ? rest.size() : start);
    std::string masked = mask_placeholders(rest);
    std::string hash, query, protocol, path, userinfo;
    bool has_hash = false, has_query = false, has_path = false, has_userinfo = false;
    // rest and masked are cut alike, so that their indexes agree.
    auto cut_tail = [&](size_t at, std::string &part) {
        part = rest.substr(at + 1);
        rest.erase(at);
        masked.erase(at);
    };
    auto cut_head = [&](size_t at, size_t len, std::string &part) {
        part = rest.substr(0, at);
        rest.erase(0, at + len);
        masked.erase(0, at + len);
    };
    size_t at = masked.find('#');
    if (at != std::string::npos) {
        has_hash = true;
        cut_tail(at, hash);
    }
    at = masked.find('?');
    if (at != std::string::npos) {
        has_query = true;
        cut_tail(at, query);
    }
    at = masked.find("://");
    if (at != std::string::npos) cut_head(at, 3, protocol);
    at = masked.find('/');
    if (at != std::string::npos) {
        has_path = true;
        cut_tail(at, path);
    }
    at = masked.rfind('@');
    if (at != std::string::npos) {
        has_userinfo = true;
        cut_head(at, 1, userinfo);
    }
    std::string out;
    if (!protocol.empty()) out += lower(protocol) + "://";
    if (has_userinfo) {
        size_t colon = userinfo.find(':');
        put_encoded(out, userinfo.substr(0, colon), kUserinfo);
        if (colon != std::string::npos) {
            out += ':';
            put_encoded(out, userinfo.substr(colon + 1), kUserinfo);
        }
        out += '@';
    }
    out += lower(rest);
    out += '/';
    if (has_path) put_encoded(out, path, kPath);
    if (has_query) {
        out += '?';
        put_encoded(out, query, kQuery);
    }
    if (has_hash) {
        out += '#';
        put_encoded(out, hash, kFragment);
    }
    return out;
}

Translation translate(yyjson_mut_doc *doc, yyjson_mut_val *root, yyjson_val *request, yyjson_val *auth,
                      const Behavior &behavior, const Substitute *substitute, bool complete, yyjson_val *url_source) {
    Out o{doc, substitute};
    Translation t;
    yyjson_val *url = url_source ? url_source : yyjson_is_str(request) ? request : yyjson_obj_get(request, "url");
    t.written_url = url_text(url);
    t.method = method_of(request);
    o.add(root, "method", t.method);
    if (substitute) {
        t.url = (*substitute)(t.written_url);
        if (!behavior.disable_url_encoding) t.url = encode_url(t.url);
    } else {
        t.url = t.written_url;
    }
    o.add(root, "url", t.url);

    Body body;
    if (!body_pruned(t.method, behavior)) body = body_of(o, yyjson_obj_get(request, "body"));
    if (complete) {
        // The collection file keeps a body's text up to its first NUL; a
        // text body with nothing before it is no body there.
        body.text.resize(std::strlen(body.text.c_str()));
        if (body.text.empty() && !body.data_key) body.type = "raw";
    }
    if (complete || !body.text.empty()) o.add(root, "body", body.text);
    if (complete || body.type != "raw") o.add(root, "body_type", body.type);

    std::string type;
    yyjson_mut_val *flat = auth ? flat_auth(o, auth, type) : o.obj();
    // The auth's own header replaces one the request sets: Authorization for
    // every kind but an API key, which replaces the header it names.
    bool replaces_authorization = !type.empty() && !iequals(type, "noauth") && !iequals(type, "apikey");
    std::string apikey_header;
    if (iequals(type, "oauth1")) {
        // Postman's default (addParamsToHeader false) puts the parameters in
        // the form body of a PUT or POST that has one, else in the query.
        yyjson_mut_val *to_header = yyjson_mut_obj_get(flat, "addParamsToHeader");
        bool header = to_header && (yyjson_mut_is_true(to_header) ||
                                    (yyjson_mut_is_str(to_header) && yyjson_mut_get_len(to_header) > 0) ||
                                    (yyjson_mut_is_num(to_header) && yyjson_mut_get_num(to_header) != 0));
        bool form = body.type == "urlencoded" &&
                    (t.method.find("PUT") != std::string::npos || t.method.find("POST") != std::string::npos);
        // An "addParamsTo" of the library's own (a file it wrote) stays.
        yyjson_mut_val *given = yyjson_mut_obj_get(flat, "addParamsTo");
        if (!given || !yyjson_mut_is_str(given)) {
            yyjson_mut_obj_remove_key(flat, "addParamsTo");
            o.add(flat, "addParamsTo", header ? "header" : form ? "body" : "query");
        }
    }
    if (iequals(type, "apikey")) {
        yyjson_mut_val *in = yyjson_mut_obj_get(flat, "in");
        bool in_query = in && yyjson_mut_is_str(in) && strcasecmp(yyjson_mut_get_str(in), "query") == 0;
        yyjson_mut_val *key = yyjson_mut_obj_get(flat, "key");
        if (!in_query) apikey_header = key && yyjson_mut_is_str(key) ? yyjson_mut_get_str(key) : "X-Api-Key";
    }
    yyjson_mut_val *headers = o.obj();
    yyjson_arr_iter it = yyjson_arr_iter_with(yyjson_obj_get(request, "header"));
    for (yyjson_val *h; (h = yyjson_arr_iter_next(&it));) {
        if (!yyjson_is_obj(h) || is_disabled(h)) continue;
        std::string name = o.resolve(str_member(h, "key"));
        if (name.empty()) continue;
        if (replaces_authorization && iequals(name, "Authorization")) continue;
        if (!apikey_header.empty() && iequals(name, apikey_header.c_str())) continue;
        o.add(headers, name, o.resolve(value_text(yyjson_obj_get(h, "value"))));
    }
    if (complete || yyjson_mut_obj_size(headers)) o.add(root, "headers", headers);
    if (complete || (!type.empty() && !iequals(type, "noauth"))) o.add(root, "auth", flat);
    if (body.data_key) o.add(root, body.data_key, body.data);

    if (behavior.follow_redirects >= 0)
        o.add(root, "follow_redirects", o.check(yyjson_mut_int(doc, behavior.follow_redirects)));
    if (behavior.max_redirects >= 0) o.add(root, "max_redirects", o.check(yyjson_mut_int(doc, behavior.max_redirects)));
    return t;
}

void for_each_variable(yyjson_val *list,
                       const std::function<void(const std::string &, yyjson_val *, yyjson_val *)> &fn,
                       bool empty_keys) {
    yyjson_arr_iter it = yyjson_arr_iter_with(list);
    for (yyjson_val *v; (v = yyjson_arr_iter_next(&it));) {
        if (!yyjson_is_obj(v)) continue;
        yyjson_val *key = yyjson_obj_get(v, "key");
        if (!yyjson_is_str(key) || (yyjson_get_len(key) == 0 && !empty_keys)) continue;
        if (yyjson_is_false(yyjson_obj_get(v, "enabled")) || is_disabled(v)) continue;
        fn(str_of(key), yyjson_obj_get(v, "value"), v);
    }
}

}  // namespace postman
