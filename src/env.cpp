// The environment store, {{name}} substitution and environment files.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "alloc.h"
#include "apiclient.h"
#include "boundary.h"
#include "env.h"
#include "json.h"
#include "postman/postman_request.h"
#include "text.h"

namespace {

constexpr int kMaxVars = 1000;
constexpr size_t kGetBufSize = 8192;
constexpr size_t kJsonBufSize = 65536;
constexpr size_t kMaxNameLen = 255;

struct EnvVar {
    char *name;
    char *value;
};

EnvVar s_env_entries[kMaxVars];
int s_env_count = 0;
char s_env_get_buf[kGetBufSize];
char s_env_json_buf[kJsonBufSize] = "{}";

const char kEmpty[] = "";

// Index over the names: open addressing with linear probing, each slot the
// entry's position plus one (0 = empty). With at most 1000 names in 2048
// slots a lookup costs a few probes instead of a scan of the whole table,
// which a text with many placeholders pays once per placeholder.
constexpr size_t kIndexSlots = 2048;
static_assert(kIndexSlots >= 2 * kMaxVars && (kIndexSlots & (kIndexSlots - 1)) == 0, "index too small");
short s_env_index[kIndexSlots];

size_t name_slot(const char *name) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) h = (h ^ *p) * 16777619u;
    return h & (kIndexSlots - 1);
}

int find_var(const char *name) {
    for (size_t slot = name_slot(name);; slot = (slot + 1) & (kIndexSlots - 1)) {
        int i = s_env_index[slot] - 1;
        if (i < 0) return -1;
        if (std::strcmp(s_env_entries[i].name, name) == 0) return i;
    }
}

void index_var(int i) {
    size_t slot = name_slot(s_env_entries[i].name);
    while (s_env_index[slot] != 0) slot = (slot + 1) & (kIndexSlots - 1);
    s_env_index[slot] = static_cast<short>(i + 1);
}

void clear_store() {
    for (int i = 0; i < s_env_count; ++i) {
        ac::mem_free(s_env_entries[i].name);
        ac::mem_free(s_env_entries[i].value);
        s_env_entries[i] = EnvVar{nullptr, nullptr};
    }
    s_env_count = 0;
    std::memset(s_env_index, 0, sizeof s_env_index);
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
    s_env_entries[s_env_count] = EnvVar{name_copy, value_copy};
    index_var(s_env_count++);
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

// The placeholder that starts at text[pos] ("{{" there): true when a "}}"
// follows within reach and the trimmed name fits, with the name copied into
// name and end set to the byte after "}}". A usable name is at most 255
// bytes, so the closing "}}" is never looked for further than that: the
// scan stays linear.
bool placeholder_at(const char *text, size_t text_len, size_t pos, char (&name)[kMaxNameLen + 1], size_t &end) {
    const char *name_start = text + pos + 2;
    size_t rest = text_len - (pos + 2);
    size_t window = rest < kMaxNameLen + 2 ? rest : kMaxNameLen + 2;
    const char *close = static_cast<const char *>(memmem(name_start, window, "}}", 2));
    if (!close || static_cast<size_t>(close - name_start) > kMaxNameLen) return false;
    size_t n = static_cast<size_t>(close - name_start);
    size_t b = 0;
    while (b < n && name_start[b] == ' ') ++b;
    while (n > b && name_start[n - 1] == ' ') --n;
    std::memcpy(name, name_start + b, n - b);
    name[n - b] = '\0';
    end = static_cast<size_t>(close - text) + 2;
    return true;
}

// Walks text from its first "{{" at head, handing the sink each run of
// bytes copied unchanged and each value that replaces a placeholder. A
// placeholder is replaced when its variable has a non-empty value; any other
// "{" is copied and the scan goes on at the next byte, so the second "{" of
// a "{{" that starts no placeholder is examined afresh. Inserted values are
// never scanned again.
template <class Sink>
void scan_placeholders(const char *text, size_t text_len, size_t head, Sink &sink) {
    sink.bytes(text, head);
    size_t copied = head;  // text[copied, pos) is waiting to be copied
    size_t pos = head;
    char name[kMaxNameLen + 1];
    while (pos < text_len) {
        const void *brace = std::memchr(text + pos, '{', text_len - pos);
        if (!brace) break;
        pos = static_cast<size_t>(static_cast<const char *>(brace) - text);
        size_t end;
        // text[text_len] is the NUL, so the byte after a "{" can be read.
        if (text[pos + 1] == '{' && placeholder_at(text, text_len, pos, name, end)) {
            size_t value_len = sink.value_len(name);
            if (value_len > 0) {
                sink.bytes(text + copied, pos - copied);
                sink.value(name, value_len, end - pos);
                pos = copied = end;
                continue;
            }
        }
        ++pos;
    }
    sink.bytes(text + copied, text_len - copied);
}

// The value of name as it was set, whole; "" for a name that is not set.
const char *whole_value(const char *name) {
    int i = name[0] ? find_var(name) : -1;
    return i < 0 ? "" : s_env_entries[i].value;
}

// First pass: the exact length of the result, and the first variable whose
// value makes it longer than kMaxExpansion bytes beyond the text it replaces.
struct MeasureSink {
    size_t len = 0;
    size_t consumed = 0;  // bytes of the text measured so far
    bool too_long = false;
    std::string past_bound;  // that variable's name
    void add(size_t n) {
        if (n > SIZE_MAX - 1 - len) too_long = true;
        else len += n;
    }
    void bytes(const char *, size_t n) {
        add(n);
        consumed += n;
    }
    // Length of name's whole value; 0 for a name that is not set.
    size_t value_len(const char *name) { return std::strlen(whole_value(name)); }
    void value(const char *name, size_t n, size_t replaced) {
        add(n);
        consumed += replaced;
        if (past_bound.empty() && len > consumed + ac::kMaxExpansion) past_bound = name;
    }
};

// Second pass: the result itself, each value whole (a credential longer
// than api_env_get's buffer is never cut).
struct CopySink {
    char *out;
    size_t cap;  // the measured length; never written past
    size_t len = 0;
    bool overrun = false;
    const char *found = nullptr;
    void put(const char *p, size_t n) {
        if (n > cap - len) {
            overrun = true;
            return;
        }
        std::memcpy(out + len, p, n);
        len += n;
    }
    void bytes(const char *p, size_t n) { put(p, n); }
    size_t value_len(const char *name) {
        found = whole_value(name);
        return std::strlen(found);
    }
    void value(const char *, size_t n, size_t) { put(found, n); }
};

// The result is measured first and allocated once at its exact size: a
// large text then costs one buffer of its own size (not twice that, which
// would also come fresh from the kernel on every call).
char *substitute(const char *text) {
    if (!text) return ac::mem_strdup("");
    const char *open = std::strstr(text, "{{");
    if (!open) return ac::mem_strdup(text);

    size_t text_len = std::strlen(text);
    size_t head = static_cast<size_t>(open - text);  // bytes before the first "{{" need no examination
    MeasureSink measure;
    scan_placeholders(text, text_len, head, measure);
    if (!measure.past_bound.empty())
        throw ac::Refusal("variable '" + measure.past_bound + "' expands the text past " +
                          std::to_string(ac::kMaxExpansion >> 20) + " MiB");
    if (measure.too_long) return ac::mem_strdup(text);
    CopySink copy{static_cast<char *>(ac::mem_alloc(measure.len + 1)), measure.len};
    if (!copy.out) return ac::mem_strdup(text);
    scan_placeholders(text, text_len, head, copy);
    if (copy.overrun || copy.len != measure.len) {  // both passes read the same store: never
        ac::mem_free(copy.out);
        return ac::mem_strdup(text);
    }
    copy.out[copy.len] = '\0';
    return copy.out;
}

// Sets one variable from a member value of an environment file, as the text
// JavaScript's String() gives it (as newman substitutes it); a value that
// cannot be written for lack of memory is skipped like a refused member,
// never set to an empty text.
void set_from_value(const char *name, yyjson_val *val) {
    if (yyjson_is_str(val)) {
        env_set(name, yyjson_get_str(val));
        return;
    }
    try {
        env_set(name, postman::js_string(val).c_str());
    } catch (const std::bad_alloc &) {
        ac_set_error("api_env_load: out of memory");
    }
}

// True for the root of a Postman environment or globals export: its
// "values" member is an array of objects that each have a string "key".
bool is_postman_export(yyjson_val *root) {
    yyjson_val *values = yyjson_obj_get(root, "values");
    if (!yyjson_is_arr(values)) return false;
    yyjson_arr_iter iter = yyjson_arr_iter_with(values);
    while (yyjson_val *v = yyjson_arr_iter_next(&iter))
        if (!yyjson_is_obj(v) || !ac::json_obj_str(v, "key")) return false;
    return true;
}

// Every value of a Postman export that is not switched off ("enabled":
// false or "disabled": true) becomes a variable; a missing value is "".
// An empty key is refused by the store, with its message.
void load_postman_values(yyjson_val *root) {
    postman::for_each_variable(
        yyjson_obj_get(root, "values"),
        [](const std::string &name, yyjson_val *value, yyjson_val *) {
            if (value)
                set_from_value(name.c_str(), value);
            else
                env_set(name.c_str(), "");
        },
        true);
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
    size_t bom = ac::utf8_bom_len(content.get(), len);
    ac::Doc doc = ac::json_read(content.get() + bom, len - bom, &err);
    if (!doc) {
        ac_set_error("api_env_load: JSON parse error in '%s': %s", path, err.msg ? err.msg : "unknown");
        return 0;
    }
    yyjson_val *root = yyjson_doc_get_root(doc.get());
    if (!yyjson_is_obj(root)) {
        ac_set_error("api_env_load: root element must be a JSON object");
        return 0;
    }
    if (is_postman_export(root)) {
        load_postman_values(root);
        return 1;
    }
    yyjson_obj_iter iter = yyjson_obj_iter_with(root);
    while (yyjson_val *key = yyjson_obj_iter_next(&iter)) set_from_value(yyjson_get_str(key), yyjson_obj_iter_get_val(key));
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

void ac_env_init(void) {
    ac::c_boundary_void([] { clear_store(); });
}

void ac_env_cleanup(void) {
    ac::c_boundary_void([] { clear_store(); });
}

char *ac_env_substitute(const char *text) {
    return ac::c_boundary<char *>("ac_env_substitute", nullptr, [&]() -> char * {
        try {
            return substitute(text);
        } catch (const std::bad_alloc &) {
            return nullptr;  // no message for lack of memory
        }
    });
}

}  // extern "C"

namespace ac {

char *env_substitute(const char *text) { return substitute(text); }

}  // namespace ac
