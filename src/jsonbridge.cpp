// Response query: one value picked out of the last response body by dotted
// path, JSON Pointer or top-level member name.
#include <cstring>

#include "apiclient.h"
#include "boundary.h"
#include "json.h"
#include "text.h"

namespace {

constexpr size_t kQueryBufSize = 65536;
constexpr size_t kPointerSize = 512;
constexpr size_t kPointerMax = 510;

char s_json_query_buf[kQueryBufSize];

const char kEmpty[] = "";

// Turns a dotted path from its first "." into a JSON Pointer: "." and "["
// become "/", a bracketed part is copied as it is and its "]" dropped.
// Nothing is escaped, so "~1" and "/" keep their pointer meaning. Stops at
// kPointerMax characters. Returns the pointer's length.
size_t dotted_to_pointer(const char *dotted, char *ptr) {
    size_t n = 0;
    const char *p = dotted;
    while (*p && n < kPointerMax) {
        if (*p == '.') {
            ptr[n++] = '/';
            ++p;
        } else if (*p == '[') {
            ptr[n++] = '/';
            ++p;
            while (*p && *p != ']' && n < kPointerMax) ptr[n++] = *p++;
            if (*p == ']') ++p;
        } else {
            ptr[n++] = *p++;
        }
    }
    ptr[n] = '\0';
    return n;
}

// The value of the first member of the root object whose key has exactly the
// bytes of name, or nullptr.
yyjson_val *member_named(yyjson_val *root, const char *name) {
    if (!yyjson_is_obj(root)) return nullptr;
    size_t name_len = std::strlen(name);
    yyjson_obj_iter iter = yyjson_obj_iter_with(root);
    yyjson_val *key;
    while ((key = yyjson_obj_iter_next(&iter)))
        if (yyjson_get_len(key) == name_len && std::memcmp(yyjson_get_str(key), name, name_len) == 0)
            return yyjson_obj_iter_get_val(key);
    return nullptr;
}

const char *json_query(const char *path) {
    s_json_query_buf[0] = '\0';
    if (!path || !*path) {
        ac_set_error("api_json_query: empty path");
        return kEmpty;
    }
    if (!g_response_body || g_response_body[0] == '\0') {
        ac_set_error("api_json_query: no response body to query");
        return kEmpty;
    }
    yyjson_read_err err{};
    ac::Doc doc = ac::json_read(g_response_body, g_response_body_len, &err);
    if (!doc) {
        if (err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION)
            ac_set_error("api_json_query: out of memory");
        else
            ac_set_error("api_json_query: response body is not valid JSON");
        return kEmpty;
    }
    yyjson_val *root = yyjson_doc_get_root(doc.get());

    yyjson_val *found = nullptr;
    const char *dotted = path[0] == '.' ? path : (path[0] == '$' && path[1] == '.') ? path + 1 : nullptr;
    if (dotted) {
        char ptr[kPointerSize];
        size_t ptr_len = dotted_to_pointer(dotted, ptr);
        found = yyjson_ptr_getn(root, ptr, ptr_len);
    } else if (path[0] == '/') {
        found = yyjson_ptr_getn(root, path, std::strlen(path));
    }
    if (!found) found = member_named(root, path);
    if (!found) {
        ac_set_error("api_json_query: path '%s' not found", path);
        return kEmpty;
    }

    size_t len = 0;
    ac::MemPtr text = ac::json_write_val(found, YYJSON_WRITE_NOFLAG, &len);
    if (text) ac::copy_cut_n(s_json_query_buf, sizeof s_json_query_buf, text.get(), len);
    return s_json_query_buf;
}

}  // namespace

extern "C" {

const char *api_json_query(const char *path) {
    return ac::c_boundary<const char *>("api_json_query", kEmpty, [&] { return json_query(path); });
}

}  // extern "C"
