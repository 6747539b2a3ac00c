// The environment store, {{name}} substitution and environment files.
#include <cstdio>
#include <cstring>

#include "alloc.h"
#include "apiclient.h"
#include "boundary.h"
#include "json.h"
#include "text.h"

namespace {

constexpr int kMaxVars = 1000;
constexpr size_t kGetBufSize = 8192;
constexpr size_t kJsonBufSize = 65536;
constexpr size_t kMaxNameLen = 255;
constexpr size_t kConvBufSize = 512;

struct EnvVar {
    char *name;
    char *value;
};

EnvVar s_env_entries[kMaxVars];
int s_env_count = 0;
char s_env_get_buf[kGetBufSize];
char s_env_json_buf[kJsonBufSize] = "{}";

const char kEmpty[] = "";

int find_var(const char *name) {
    for (int i = 0; i < s_env_count; ++i)
        if (std::strcmp(s_env_entries[i].name, name) == 0) return i;
    return -1;
}

void clear_store() {
    for (int i = 0; i < s_env_count; ++i) {
        ac::mem_free(s_env_entries[i].name);
        ac::mem_free(s_env_entries[i].value);
        s_env_entries[i] = EnvVar{nullptr, nullptr};
    }
    s_env_count = 0;
    std::strcpy(s_env_json_buf, "{}");
}

int env_set(const char *name, const char *value) {
    if (!name || !*name) {
        ac_set_error("api_env_set: empty or null key");
        return 0;
    }
    if (!value) value = "";
    size_t name_len = std::strlen(name);
    size_t value_len = std::strlen(value);
    // The host boundary is UTF-8; one invalid value would blank the listing.
    if (!ac::utf8_valid(name, name_len) || !ac::utf8_valid(value, value_len)) {
        ac_set_error("api_env_set: name or value is not valid UTF-8");
        return 0;
    }
    int i = find_var(name);
    if (i >= 0) {
        char *copy = ac::mem_strndup(value, value_len);
        if (!copy) {
            ac_set_error("api_env_set: out of memory");
            return 0;
        }
        ac::mem_free(s_env_entries[i].value);
        s_env_entries[i].value = copy;
        return 1;
    }
    if (s_env_count >= kMaxVars) {
        ac_set_error("api_env_set: maximum environment variables (%d) reached", kMaxVars);
        return 0;
    }
    char *name_copy = ac::mem_strndup(name, name_len);
    char *value_copy = name_copy ? ac::mem_strndup(value, value_len) : nullptr;
    if (!name_copy || !value_copy) {
        ac::mem_free(name_copy);
        ac::mem_free(value_copy);
        ac_set_error("api_env_set: out of memory");
        return 0;
    }
    s_env_entries[s_env_count++] = EnvVar{name_copy, value_copy};
    return 1;
}

const char *env_get(const char *name) {
    if (!name || !*name) return kEmpty;
    int i = find_var(name);
    if (i < 0) return kEmpty;
    ac::copy_cut(s_env_get_buf, sizeof s_env_get_buf, s_env_entries[i].value);
    return s_env_get_buf;
}

const char *env_json() {
    ac::MutDoc doc = ac::json_mut_new();
    yyjson_mut_val *root = doc ? yyjson_mut_obj(doc.get()) : nullptr;
    bool built = root != nullptr;
    if (built) {
        yyjson_mut_doc_set_root(doc.get(), root);
        for (int i = 0; i < s_env_count && built; ++i)
            built = yyjson_mut_obj_add_str(doc.get(), root, s_env_entries[i].name, s_env_entries[i].value);
    }
    ac::MemPtr text = built ? ac::json_write(doc.get(), YYJSON_WRITE_NOFLAG, nullptr) : nullptr;
    if (text)
        ac::copy_cut(s_env_json_buf, sizeof s_env_json_buf, text.get());
    else
        std::strcpy(s_env_json_buf, "{}");
    return s_env_json_buf;
}

// Output buffer of the substitution; on any failed growth the caller falls
// back to a plain copy of the input.
struct OutBuf {
    char *data = nullptr;
    size_t len = 0;
    size_t cap = 0;

    bool grow_once() {
        if (cap > SIZE_MAX / 2) return false;
        char *bigger = static_cast<char *>(ac::mem_realloc(data, cap * 2));
        if (!bigger) return false;
        data = bigger;
        cap *= 2;
        return true;
    }
    bool put_byte(char c) {
        if (len + 2 >= cap && !grow_once()) return false;
        data[len++] = c;
        return true;
    }
    bool put(const char *text, size_t n) {
        while (cap <= len + n + 1)
            if (!grow_once()) return false;
        std::memcpy(data + len, text, n);
        len += n;
        return true;
    }
};

char *substitute(const char *text) {
    if (!text) return ac::mem_strdup("");
    const char *open = std::strstr(text, "{{");
    if (!open) return ac::mem_strdup(text);

    size_t text_len = std::strlen(text);
    OutBuf out;
    if (text_len > (SIZE_MAX - 256) / 2) return ac::mem_strdup(text);
    out.cap = 2 * text_len + 256;
    out.data = static_cast<char *>(ac::mem_alloc(out.cap));
    if (!out.data) return ac::mem_strdup(text);

    // Bytes before the first "{{" need no examination.
    size_t head = static_cast<size_t>(open - text);
    std::memcpy(out.data, text, head);
    out.len = head;

    size_t pos = head;
    bool ok = true;
    while (ok && pos < text_len) {
        if (text[pos] == '{' && text[pos + 1] == '{') {
            // A usable name is at most 255 bytes, so the closing "}}" is never
            // looked for further than that: the scan stays linear.
            const char *name_start = text + pos + 2;
            size_t rest = text_len - (pos + 2);
            size_t window = rest < kMaxNameLen + 2 ? rest : kMaxNameLen + 2;
            const char *close = static_cast<const char *>(memmem(name_start, window, "}}", 2));
            if (close && static_cast<size_t>(close - name_start) <= kMaxNameLen) {
                char name[kMaxNameLen + 1];
                size_t n = static_cast<size_t>(close - name_start);
                std::memcpy(name, name_start, n);
                name[n] = '\0';
                char *b = name;
                while (*b == ' ') ++b;
                char *e = b + std::strlen(b);
                while (e > b && e[-1] == ' ') --e;
                *e = '\0';
                const char *value = env_get(b);
                if (*value) {
                    ok = out.put(value, std::strlen(value));
                    pos = static_cast<size_t>(close - text) + 2;
                    continue;
                }
            }
        }
        ok = out.put_byte(text[pos]);
        ++pos;
    }
    if (!ok) {
        ac::mem_free(out.data);
        return ac::mem_strdup(text);
    }
    out.data[out.len] = '\0';
    return out.data;
}

// Text of a non-string member value of an environment file.
void value_text(yyjson_val *v, char *buf, size_t cap) {
    switch (yyjson_get_type(v)) {
        case YYJSON_TYPE_NUM:
            if (yyjson_is_real(v))
                std::snprintf(buf, cap, "%g", yyjson_get_real(v));
            else
                std::snprintf(buf, cap, "%lld", ac::json_int64(v));
            break;
        case YYJSON_TYPE_BOOL:
            std::snprintf(buf, cap, "%s", yyjson_get_bool(v) ? "true" : "false");
            break;
        case YYJSON_TYPE_NULL:
            std::snprintf(buf, cap, "null");
            break;
        default: {
            size_t len = 0;
            ac::MemPtr text = ac::json_write_val(v, YYJSON_WRITE_NOFLAG, &len);
            if (text)
                ac::copy_cut_n(buf, cap, text.get(), len);
            else
                buf[0] = '\0';
        }
    }
}

int env_load(const char *path) {
    if (!path || !*path) {
        ac_set_error("api_env_load: null or empty path");
        return 0;
    }
    size_t len = 0;
    ac::MemPtr content(ac_read_file(path, &len));
    if (!content) {
        ac_set_error("api_env_load: could not open or read '%s'", path);
        return 0;
    }
    yyjson_read_err err{};
    ac::Doc doc = ac::json_read(content.get(), len, &err);
    if (!doc) {
        ac_set_error("api_env_load: JSON parse error in '%s': %s", path, err.msg ? err.msg : "unknown");
        return 0;
    }
    yyjson_val *root = yyjson_doc_get_root(doc.get());
    if (!yyjson_is_obj(root)) {
        ac_set_error("api_env_load: root element must be a JSON object");
        return 0;
    }
    yyjson_obj_iter iter = yyjson_obj_iter_with(root);
    yyjson_val *key;
    while ((key = yyjson_obj_iter_next(&iter))) {
        yyjson_val *val = yyjson_obj_iter_get_val(key);
        if (yyjson_is_str(val)) {
            env_set(yyjson_get_str(key), yyjson_get_str(val));
        } else {
            char buf[kConvBufSize];
            value_text(val, buf, sizeof buf);
            env_set(yyjson_get_str(key), buf);
        }
    }
    return 1;
}

}  // namespace

extern "C" {

int api_env_set(const char *name, const char *value) {
    return ac::c_boundary("api_env_set", 0, [&] { return env_set(name, value); });
}

const char *api_env_get(const char *name) {
    return ac::c_boundary<const char *>(nullptr, kEmpty, [&] { return env_get(name); });
}

const char *api_env_json(void) {
    return ac::c_boundary<const char *>(nullptr, "{}", [] { return env_json(); });
}

int api_env_load(const char *path) {
    return ac::c_boundary("api_env_load", 0, [&] { return env_load(path); });
}

void ac_env_init(void) { clear_store(); }

void ac_env_cleanup(void) { clear_store(); }

char *ac_env_substitute(const char *text) {
    return ac::c_boundary<char *>(nullptr, nullptr, [&] { return substitute(text); });
}

}  // extern "C"
