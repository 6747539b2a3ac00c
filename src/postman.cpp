// Postman Collection Format v2.1: import into the collection and export of
// the collection.
#include <cstring>

#include <strings.h>

#include "alloc.h"
#include "apiclient.h"
#include "boundary.h"
#include "json.h"
#include "text.h"

namespace {

constexpr size_t kFolderPathSize = 512;
constexpr char kSchemaAddress[] = "https://schema.getpostman.com/json/collection/v2.1.0/collection.json";
constexpr char kExportName[] = "Exported Veltrane Collection";

// ---- small owners ---------------------------------------------------------

// Growable text through the allocation seam. Once an append fails the text
// stays failed, so a caller checks once at the end.
class TextBuf {
public:
    TextBuf() = default;
    TextBuf(const TextBuf &) = delete;
    TextBuf &operator=(const TextBuf &) = delete;
    ~TextBuf() { ac::mem_free(data_); }

    void put(const char *text, size_t n) {
        if (failed_ || n == 0) return;
        if (len_ + n + 1 > cap_) {
            size_t want = cap_ ? cap_ : 64;
            while (want < len_ + n + 1) want *= 2;
            char *bigger = static_cast<char *>(ac::mem_realloc(data_, want));
            if (!bigger) {
                failed_ = true;
                return;
            }
            data_ = bigger;
            cap_ = want;
        }
        std::memcpy(data_ + len_, text, n);
        len_ += n;
        data_[len_] = '\0';
    }
    void put(const char *text) { put(text, std::strlen(text)); }
    void put(yyjson_val *str) { put(yyjson_get_str(str), yyjson_get_len(str)); }

    void fail() { failed_ = true; }
    bool failed() const { return failed_; }
    size_t len() const { return len_; }
    const char *data() const { return data_ ? data_ : ""; }

private:
    char *data_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
    bool failed_ = false;
};

// ---- import ---------------------------------------------------------------

yyjson_val *str_member(yyjson_val *obj, const char *key) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    return yyjson_is_str(v) ? v : nullptr;
}

bool is_disabled(yyjson_val *elem) { return yyjson_is_true(yyjson_obj_get(elem, "disabled")); }

// A string of the parsed file, referenced rather than copied: the file's
// document outlives the request object built from it.
yyjson_mut_val *ref_str(yyjson_mut_doc *doc, yyjson_val *str) {
    return yyjson_mut_strn(doc, yyjson_get_str(str), yyjson_get_len(str));
}

// A "host" or "path" part: a string, or the strings of an array joined by sep.
void put_joined(TextBuf &out, yyjson_val *part, const char *sep) {
    if (yyjson_is_str(part)) {
        out.put(part);
        return;
    }
    bool first = true;
    yyjson_arr_iter iter = yyjson_arr_iter_with(part);
    while (yyjson_val *piece = yyjson_arr_iter_next(&iter)) {
        if (!yyjson_is_str(piece)) continue;
        if (!first) out.put(sep);
        out.put(piece);
        first = false;
    }
}

void put_if_str(TextBuf &out, const char *lead, yyjson_val *str) {
    if (!str || yyjson_get_len(str) == 0) return;
    out.put(lead);
    out.put(str);
}

// The URL of a "url" object that has no "raw" string, put together from its
// parts; a part that is missing, empty or of another type is left out.
void build_url(TextBuf &out, yyjson_val *url) {
    if (yyjson_val *protocol = str_member(url, "protocol"); protocol && yyjson_get_len(protocol) > 0) {
        out.put(protocol);
        out.put("://");
    }
    put_joined(out, yyjson_obj_get(url, "host"), ".");
    put_if_str(out, ":", str_member(url, "port"));

    TextBuf path;
    put_joined(path, yyjson_obj_get(url, "path"), "/");
    if (path.failed()) {
        out.fail();
        return;
    }
    if (path.len() > 0) {
        if (path.data()[0] != '/') out.put("/");
        out.put(path.data(), path.len());
    }

    bool first = true;
    yyjson_arr_iter iter = yyjson_arr_iter_with(yyjson_obj_get(url, "query"));
    while (yyjson_val *pair = yyjson_arr_iter_next(&iter)) {
        yyjson_val *key = yyjson_is_obj(pair) ? str_member(pair, "key") : nullptr;
        if (!key || is_disabled(pair)) continue;
        out.put(first ? "?" : "&");
        out.put(key);
        if (yyjson_val *value = str_member(pair, "value")) {
            out.put("=");
            out.put(value);
        }
        first = false;
    }
    put_if_str(out, "#", str_member(url, "hash"));
}

// Appends {key: value} for each element of arr that is an object with string
// "key" and "value" (and, for headers, is not switched off).
void add_pairs(yyjson_mut_doc *doc, yyjson_mut_val *obj, yyjson_val *arr, bool skip_disabled) {
    yyjson_arr_iter iter = yyjson_arr_iter_with(arr);
    while (yyjson_val *elem = yyjson_arr_iter_next(&iter)) {
        if (!yyjson_is_obj(elem)) continue;
        yyjson_val *key = str_member(elem, "key");
        yyjson_val *value = str_member(elem, "value");
        if (!key || !value || (skip_disabled && is_disabled(elem))) continue;
        yyjson_mut_val *k = ref_str(doc, key);
        yyjson_mut_val *v = ref_str(doc, value);
        if (k && v) yyjson_mut_obj_add(obj, k, v);
    }
}

// True for a raw body that Postman marks as JSON text.
bool is_json_raw_body(yyjson_val *body, const char *mode) {
    if (strcasecmp(mode, "raw") != 0) return false;
    yyjson_val *raw_options = yyjson_obj_get(yyjson_obj_get(body, "options"), "raw");
    const char *language = ac::json_obj_str(raw_options, "language");
    return language && strcasecmp(language, "json") == 0;
}

// Builds the request object of one Postman request and adds it to the
// collection under folder. Parts that cannot be built for lack of memory are
// left out; a request whose object cannot be written is skipped.
void import_request(yyjson_val *name, yyjson_val *request, const char *folder) {
    ac::MutDoc doc = ac::json_mut_new();
    yyjson_mut_val *obj = doc ? yyjson_mut_obj(doc.get()) : nullptr;
    if (!obj) return;
    yyjson_mut_doc *d = doc.get();
    yyjson_mut_doc_set_root(d, obj);

    yyjson_mut_obj_add_val(d, obj, "name", name ? ref_str(d, name) : yyjson_mut_str(d, "Request"));
    yyjson_val *method = str_member(request, "method");
    yyjson_mut_obj_add_val(d, obj, "method", method ? ref_str(d, method) : yyjson_mut_str(d, "GET"));

    yyjson_val *url = yyjson_obj_get(request, "url");
    yyjson_val *raw_url = yyjson_is_obj(url) ? str_member(url, "raw") : url;
    if (yyjson_is_str(raw_url)) {
        yyjson_mut_obj_add_val(d, obj, "url", ref_str(d, raw_url));
    } else if (yyjson_is_obj(url)) {
        TextBuf built;
        build_url(built, url);
        if (!built.failed()) yyjson_mut_obj_add_strncpy(d, obj, "url", built.data(), built.len());
    } else {
        yyjson_mut_obj_add_str(d, obj, "url", "");
    }

    yyjson_val *body = yyjson_obj_get(request, "body");
    yyjson_val *mode = yyjson_is_obj(body) ? str_member(body, "mode") : nullptr;
    yyjson_val *body_text = yyjson_is_obj(body) ? str_member(body, "raw") : nullptr;
    yyjson_mut_obj_add_val(d, obj, "body", body_text ? ref_str(d, body_text) : yyjson_mut_str(d, ""));
    yyjson_mut_val *body_type;
    if (mode && is_json_raw_body(body, yyjson_get_str(mode)))
        body_type = yyjson_mut_str(d, "json");  // keeps the implicit Content-Type
    else
        body_type = mode ? ref_str(d, mode) : yyjson_mut_str(d, "raw");
    yyjson_mut_obj_add_val(d, obj, "body_type", body_type);

    if (yyjson_mut_val *headers = yyjson_mut_obj(d)) {
        add_pairs(d, headers, yyjson_obj_get(request, "header"), true);
        yyjson_mut_obj_add_val(d, obj, "headers", headers);
    }

    if (yyjson_mut_val *auth_out = yyjson_mut_obj(d)) {
        yyjson_val *auth = yyjson_obj_get(request, "auth");
        yyjson_val *type = yyjson_is_obj(auth) ? str_member(auth, "type") : nullptr;
        if (type) {
            yyjson_mut_obj_add_val(d, auth_out, "type", ref_str(d, type));
            add_pairs(d, auth_out, yyjson_obj_getn(auth, yyjson_get_str(type), yyjson_get_len(type)), false);
        }
        yyjson_mut_obj_add_val(d, obj, "auth", auth_out);
    }

    ac::MemPtr text = ac::json_write(d, YYJSON_WRITE_NOFLAG, nullptr);
    if (!text) return;
    api_collection_add(folder, text.get());
}

// Forms the folder path of a folder's children in path, whose first
// parent_len bytes hold the folder's own path: the name alone for a folder
// of the top level, else the parent path, "/" and the name, cut at the last
// whole UTF-8 character that fits. Returns the new length. The parent path
// stays a prefix, so one buffer serves the whole walk.
size_t child_path(char *path, size_t parent_len, yyjson_val *name, bool top_level) {
    const char *text = name ? yyjson_get_str(name) : "Request";
    if (top_level) return ac::copy_cut(path, kFolderPathSize, text);
    if (parent_len + 1 >= kFolderPathSize) return parent_len;
    path[parent_len] = '/';
    return parent_len + 1 + ac::copy_cut(path + parent_len + 1, kFolderPathSize - parent_len - 1, text);
}

// One open folder level of the walk: where its "item" array has got to and
// the length of its elements' folder path.
struct Level {
    yyjson_arr_iter iter;
    size_t path_len;
};

// The walk's own stack, so that any depth of folder nesting is safe.
class LevelStack {
public:
    LevelStack() = default;
    LevelStack(const LevelStack &) = delete;
    LevelStack &operator=(const LevelStack &) = delete;
    ~LevelStack() { ac::mem_free(levels_); }

    bool push(yyjson_val *items, size_t path_len) {
        if (size_ == cap_) {
            size_t want = cap_ ? cap_ * 2 : 16;
            auto *bigger = static_cast<Level *>(ac::mem_realloc(levels_, want * sizeof(Level)));
            if (!bigger) return false;
            levels_ = bigger;
            cap_ = want;
        }
        levels_[size_++] = Level{yyjson_arr_iter_with(items), path_len};
        return true;
    }
    void pop() { --size_; }
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    Level &top() { return levels_[size_ - 1]; }

private:
    Level *levels_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
};

// Adds every request of items, depth first: a folder's requests arrive at
// the folder's place among its siblings. Folders become folder paths.
void parse_postman_items(yyjson_val *items) {
    char path[kFolderPathSize] = "";
    LevelStack stack;
    if (!yyjson_is_arr(items) || !stack.push(items, 0)) return;
    while (!stack.empty()) {
        Level &level = stack.top();
        size_t path_len = level.path_len;
        yyjson_val *elem = yyjson_arr_iter_next(&level.iter);
        if (!elem) {
            stack.pop();
            if (!stack.empty()) path[stack.top().path_len] = '\0';
            continue;
        }
        if (!yyjson_is_obj(elem) || yyjson_obj_size(elem) == 0) continue;
        yyjson_val *name = str_member(elem, "name");
        yyjson_val *children = yyjson_obj_get(elem, "item");
        if (yyjson_is_arr(children)) {
            // A folder that cannot be entered for lack of memory is skipped.
            bool top_level = stack.size() == 1;
            if (!stack.push(children, child_path(path, path_len, name, top_level))) path[path_len] = '\0';
            continue;
        }
        yyjson_val *request = yyjson_obj_get(elem, "request");
        if (yyjson_is_obj(request)) import_request(name, request, path);
    }
}

int import_postman(const char *path) {
    if (!path || !*path) {
        ac_set_error("api_import_postman: null or empty path");
        return 0;
    }
    size_t len = 0;
    ac::MemPtr content(ac_read_file(path, &len));
    if (!content) {
        ac_set_error("api_import_postman: could not read '%s'", path);
        return 0;
    }
    // With room for the reader's padding, the file is parsed in its own
    // buffer: no second copy of its strings, and a smaller peak of memory.
    // Without it (no memory for the few more bytes) the copying read does.
    yyjson_read_err err{};
    ac::Doc doc;
    if (char *padded = static_cast<char *>(ac::mem_realloc(content.get(), len + YYJSON_PADDING_SIZE))) {
        content.release();
        content.reset(padded);
        std::memset(padded + len, 0, YYJSON_PADDING_SIZE);
        doc = ac::json_read_in_place(padded, len, &err);
    } else {
        doc = ac::json_read(content.get(), len, &err);
    }
    if (!doc) {
        if (err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION)
            ac_set_error("api_import_postman: out of memory");
        else
            ac_set_error("api_import_postman: invalid JSON in '%s'", path);
        return 0;
    }
    yyjson_val *root = yyjson_doc_get_root(doc.get());
    if (!yyjson_is_obj(root)) {
        ac_set_error("api_import_postman: root must be JSON object");
        return 0;
    }
    yyjson_val *items = yyjson_obj_get(root, "item");
    if (!yyjson_is_arr(items)) {
        ac_set_error("api_import_postman: missing 'item' array in Postman collection");
        return 0;
    }
    ac_collection_init();
    parse_postman_items(items);  // strings of doc may point into content: it is freed after the walk
    return 1;
}

// ---- export ---------------------------------------------------------------

const char *const kKnownModes[] = {"raw", "urlencoded", "formdata", "file", "graphql"};

yyjson_mut_val *copy_str(yyjson_mut_doc *doc, yyjson_val *str, const char *fallback) {
    return str ? yyjson_mut_strncpy(doc, yyjson_get_str(str), yyjson_get_len(str)) : yyjson_mut_str(doc, fallback);
}

// The body object of a non-empty body. A body type that Postman does not know
// is written as "raw"; "json" as "raw" marked with the JSON language.
yyjson_mut_val *build_body(yyjson_mut_doc *doc, yyjson_val *body, yyjson_val *body_type) {
    const char *type = body_type ? yyjson_get_str(body_type) : "raw";
    const char *mode = "raw";
    for (const char *known : kKnownModes)
        if (strcasecmp(type, known) == 0) mode = known;
    bool json = strcasecmp(type, "json") == 0;

    yyjson_mut_val *obj = yyjson_mut_obj(doc);
    bool built = obj && yyjson_mut_obj_add_str(doc, obj, "mode", mode) &&
                 yyjson_mut_obj_add_val(doc, obj, "raw", copy_str(doc, body, ""));
    if (built && json) {
        yyjson_mut_val *options = yyjson_mut_obj(doc);
        yyjson_mut_val *raw = yyjson_mut_obj(doc);
        built = options && raw && yyjson_mut_obj_add_str(doc, raw, "language", "json") &&
                yyjson_mut_obj_add_val(doc, options, "raw", raw) && yyjson_mut_obj_add_val(doc, obj, "options", options);
    }
    return built ? obj : nullptr;
}

// The item of one entry object, with every string copied into doc; nullptr
// when memory runs out, so that no half-built item reaches the file.
yyjson_mut_val *build_item(yyjson_mut_doc *doc, yyjson_val *entry) {
    yyjson_mut_val *item = yyjson_mut_obj(doc);
    yyjson_mut_val *request = yyjson_mut_obj(doc);
    yyjson_mut_val *url = yyjson_mut_obj(doc);
    yyjson_mut_val *header = yyjson_mut_arr(doc);
    if (!item || !request || !url || !header) return nullptr;
    bool built = yyjson_mut_obj_add_val(doc, item, "name", copy_str(doc, str_member(entry, "name"), "Request")) &&
                 yyjson_mut_obj_add_val(doc, request, "method", copy_str(doc, str_member(entry, "method"), "GET")) &&
                 yyjson_mut_obj_add_val(doc, url, "raw", copy_str(doc, str_member(entry, "url"), "")) &&
                 yyjson_mut_obj_add_val(doc, request, "url", url) &&
                 yyjson_mut_obj_add_val(doc, request, "header", header);

    yyjson_val *headers = yyjson_obj_get(entry, "headers");
    if (yyjson_is_obj(headers)) {
        yyjson_obj_iter iter = yyjson_obj_iter_with(headers);
        while (built) {
            yyjson_val *key = yyjson_obj_iter_next(&iter);
            if (!key) break;
            yyjson_val *value = yyjson_obj_iter_get_val(key);
            yyjson_mut_val *elem = yyjson_mut_arr_add_obj(doc, header);
            built = elem && yyjson_mut_obj_add_val(doc, elem, "key", copy_str(doc, key, "")) &&
                    yyjson_mut_obj_add_val(doc, elem, "value", copy_str(doc, yyjson_is_str(value) ? value : nullptr, ""));
        }
    }

    yyjson_val *body = str_member(entry, "body");
    if (built && body && yyjson_get_len(body) > 0) {
        yyjson_mut_val *body_obj = build_body(doc, body, str_member(entry, "body_type"));
        built = body_obj && yyjson_mut_obj_add_val(doc, request, "body", body_obj);
    }
    built = built && yyjson_mut_obj_add_val(doc, item, "request", request);
    return built ? item : nullptr;
}

// The root object with the info block and an empty "item" array, which is
// returned; nullptr when memory runs out.
yyjson_mut_val *start_export(yyjson_mut_doc *doc) {
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    yyjson_mut_val *info = yyjson_mut_obj(doc);
    yyjson_mut_val *items = yyjson_mut_arr(doc);
    if (!root || !info || !items) return nullptr;
    bool built = yyjson_mut_obj_add_str(doc, info, "name", kExportName) &&
                 yyjson_mut_obj_add_str(doc, info, "schema", kSchemaAddress) &&
                 yyjson_mut_obj_add_val(doc, root, "info", info) && yyjson_mut_obj_add_val(doc, root, "item", items);
    if (!built) return nullptr;
    yyjson_mut_doc_set_root(doc, root);
    return items;
}

int export_postman(const char *path) {
    if (!path || !*path) {
        ac_set_error("api_export_postman: null or empty path");
        return 0;
    }
    ac::MutDoc doc = ac::json_mut_new();
    yyjson_mut_val *items = doc ? start_export(doc.get()) : nullptr;
    int count = api_collection_count();
    for (int i = 0; i < count; ++i) {
        const char *text = api_collection_get_json(i);
        ac::Doc entry = ac::json_read(text, std::strlen(text));
        yyjson_val *entry_obj = entry ? yyjson_doc_get_root(entry.get()) : nullptr;
        if (!items || !yyjson_is_obj(entry_obj)) continue;
        if (yyjson_mut_val *item = build_item(doc.get(), entry_obj)) yyjson_mut_arr_append(items, item);
    }
    size_t len = 0;
    ac::MemPtr text = items ? ac::json_write(doc.get(), YYJSON_WRITE_PRETTY, &len) : nullptr;
    doc.reset();
    if (!text) {
        ac_set_error("api_export_postman: failed to generate JSON");
        return 0;
    }
    if (!ac_write_file_atomic(path, text.get(), len)) {
        ac_set_error("api_export_postman: failed to write to '%s'", path);
        return 0;
    }
    return 1;
}

}  // namespace

extern "C" {

int api_import_postman(const char *path) {
    return ac::c_boundary("api_import_postman", 0, [&] { return import_postman(path); });
}

int api_export_postman(const char *path) {
    return ac::c_boundary("api_export_postman", 0, [&] { return export_postman(path); });
}

}  // extern "C"
