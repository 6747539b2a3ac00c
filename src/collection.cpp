// Request collection: saved requests filed under folders, their entry
// objects, and the collection file.
#include <cstring>

#include <strings.h>

#include "alloc.h"
#include "apiclient.h"
#include "boundary.h"
#include "collection.h"
#include "json.h"
#include "text.h"

namespace {

constexpr int kMaxItems = 2000;
// Containers nested inside a stored "headers" or "auth" value. The collection
// file is pretty-printed, and its size grows with the square of the depth.
constexpr int kMaxNesting = 128;

// Every field is a heap string owned by the entry; an entry is stored whole
// or not at all. body_data holds what the body type uses beside the body
// text: the JSON text of "form" or "parts", or the "body_file" path; null
// when the body type uses none or the request object gave none.
struct CollectionItem {
    char *folder;
    char *name;
    char *method;
    char *url;
    char *headers_json;
    char *body;
    char *body_type;
    char *auth_json;
    char *body_data;
};

CollectionItem s_collection[kMaxItems];
int s_collection_count = 0;

// The entries held aside by a refill (ac::CollectionRefill).
CollectionItem *s_saved = nullptr;
int s_saved_count = 0;

// The member that a body type reads beside "body", matched ignoring case.
enum class BodyData { none, form, parts, file };

BodyData body_data_of(const char *body_type) {
    if (!body_type) return BodyData::none;
    if (strcasecmp(body_type, "urlencoded") == 0) return BodyData::form;
    if (strcasecmp(body_type, "multipart") == 0) return BodyData::parts;
    if (strcasecmp(body_type, "file") == 0) return BodyData::file;
    return BodyData::none;
}

const char *body_data_key(BodyData kind) {
    switch (kind) {
        case BodyData::form: return "form";
        case BodyData::parts: return "parts";
        case BodyData::file: return "body_file";
        case BodyData::none: break;
    }
    return nullptr;
}
char *s_collection_get_buf = nullptr;
size_t s_collection_get_buf_cap = 0;
char *s_collection_read_buf = nullptr;  // api_collection_read_json()'s
size_t s_collection_read_buf_cap = 0;

const char kEmptyObject[] = "{}";

void free_collection_item(CollectionItem &item) {
    ac::mem_free(item.folder);
    ac::mem_free(item.name);
    ac::mem_free(item.method);
    ac::mem_free(item.url);
    ac::mem_free(item.headers_json);
    ac::mem_free(item.body);
    ac::mem_free(item.body_type);
    ac::mem_free(item.auth_json);
    ac::mem_free(item.body_data);
    item = CollectionItem{};
}

void clear_items() {
    for (int i = 0; i < s_collection_count; ++i) free_collection_item(s_collection[i]);
    s_collection_count = 0;
}

char *copy_str_member(yyjson_val *obj, const char *key, const char *fallback) {
    const char *s = ac::json_obj_str(obj, key);
    return ac::mem_strdup(s ? s : fallback);
}

// Minified text of any JSON value, "{}" for a missing one; nullptr when
// memory runs out (a value of a strict parse cannot fail otherwise).
char *copy_json_member(yyjson_val *obj, const char *key) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    if (!v) return ac::mem_strdup(kEmptyObject);
    return ac::json_write_val(v, YYJSON_WRITE_NOFLAG, nullptr).release();
}

// True when v holds containers nested at most kMaxNesting levels deep (v
// itself being the first). Walked with a bounded stack of its own.
bool nesting_within_limit(yyjson_val *v) {
    struct Level {
        bool is_obj;
        union {
            yyjson_arr_iter arr;
            yyjson_obj_iter obj;
        };
    };
    Level levels[kMaxNesting];
    int depth = 0;
    auto enter = [&](yyjson_val *ctn) {
        if (depth == kMaxNesting) return false;
        Level &l = levels[depth++];
        l.is_obj = yyjson_is_obj(ctn);
        if (l.is_obj)
            l.obj = yyjson_obj_iter_with(ctn);
        else
            l.arr = yyjson_arr_iter_with(ctn);
        return true;
    };
    if (yyjson_is_ctn(v) && !enter(v)) return false;
    while (depth > 0) {
        Level &l = levels[depth - 1];
        yyjson_val *child;
        if (l.is_obj) {
            yyjson_val *key = yyjson_obj_iter_next(&l.obj);
            child = key ? yyjson_obj_iter_get_val(key) : nullptr;
        } else {
            child = yyjson_arr_iter_next(&l.arr);
        }
        if (!child)
            --depth;
        else if (yyjson_is_ctn(child) && !enter(child))
            return false;
    }
    return true;
}

// The stored text of the body type's own member: a copy of the "body_file"
// string, the minified text of a "form" or "parts" array. Sets *missing when
// the request object has no such member of that type; nullptr otherwise
// means no memory.
char *copy_body_data(yyjson_val *root, BodyData kind, bool *missing) {
    *missing = true;
    const char *key = body_data_key(kind);
    yyjson_val *v = key ? yyjson_obj_get(root, key) : nullptr;
    if (kind == BodyData::file) {
        if (!yyjson_is_str(v)) return nullptr;
        *missing = false;
        return ac::mem_strdup(yyjson_get_str(v));
    }
    if (!yyjson_is_arr(v)) return nullptr;
    *missing = false;
    return ac::json_write_val(v, YYJSON_WRITE_NOFLAG, nullptr).release();
}

ac::AddResult collection_add(const char *folder, const char *request_json) {
    using ac::AddResult;
    if (!request_json || !*request_json) {
        ac_set_error("api_collection_add: null or empty request_json");
        return AddResult::refused;
    }
    if (s_collection_count >= kMaxItems) {
        ac_set_error("api_collection_add: collection limit (%d) reached", kMaxItems);
        return AddResult::refused;
    }
    yyjson_read_err err{};
    ac::Doc doc = ac::json_read(request_json, std::strlen(request_json), &err);
    if (!doc) {
        // The text itself is not repeated: it may carry tokens and passwords.
        if (err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION) {
            ac_set_error("api_collection_add: out of memory");
            return AddResult::out_of_memory;
        }
        ac_set_error("api_collection_add: invalid JSON: %s at byte %zu", err.msg ? err.msg : "unknown error", err.pos);
        return AddResult::refused;
    }
    yyjson_val *root = yyjson_doc_get_root(doc.get());
    if (!yyjson_is_obj(root)) {
        ac_set_error("api_collection_add: request_json must be an object");
        return AddResult::refused;
    }
    if (!folder) folder = "";
    // One such folder would make the whole collection unsaveable.
    if (!ac::utf8_valid(folder, std::strlen(folder))) {
        ac_set_error("api_collection_add: folder is not valid UTF-8");
        return AddResult::refused;
    }
    BodyData kind = body_data_of(ac::json_obj_str(root, "body_type"));
    if (!nesting_within_limit(yyjson_obj_get(root, "headers")) ||
        !nesting_within_limit(yyjson_obj_get(root, "auth"))) {
        ac_set_error("api_collection_add: headers or auth nested deeper than %d levels", kMaxNesting);
        return AddResult::refused;
    }
    if (kind != BodyData::none && !nesting_within_limit(yyjson_obj_get(root, body_data_key(kind)))) {
        ac_set_error("api_collection_add: %s nested deeper than %d levels", body_data_key(kind), kMaxNesting);
        return AddResult::refused;
    }

    CollectionItem item{};
    item.folder = ac::mem_strdup(folder);
    item.name = copy_str_member(root, "name", "Untitled Request");
    item.method = copy_str_member(root, "method", "GET");
    item.url = copy_str_member(root, "url", "");
    item.headers_json = copy_json_member(root, "headers");
    item.body = copy_str_member(root, "body", "");
    item.body_type = copy_str_member(root, "body_type", "raw");
    item.auth_json = copy_json_member(root, "auth");
    bool no_body_data = true;
    item.body_data = copy_body_data(root, kind, &no_body_data);
    // An entry is stored whole or not at all.
    if (!item.folder || !item.name || !item.method || !item.url || !item.headers_json || !item.body ||
        !item.body_type || !item.auth_json || (!no_body_data && !item.body_data)) {
        free_collection_item(item);
        ac_set_error("api_collection_add: out of memory");
        return AddResult::out_of_memory;
    }
    s_collection[s_collection_count++] = item;
    return AddResult::added;
}

bool add_str(yyjson_mut_doc *doc, yyjson_mut_val *obj, const char *key, const char *value, const char *fallback) {
    return yyjson_mut_obj_add_str(doc, obj, key, value ? value : fallback);
}

// Adds the value parsed back from a stored JSON text under key. A missing,
// empty or unparsable text adds nothing; false only when memory runs out.
bool add_parsed(yyjson_mut_doc *doc, yyjson_mut_val *obj, const char *key, const char *text) {
    if (!text || !*text) return true;
    yyjson_read_err err{};
    ac::Doc parsed = ac::json_read(text, std::strlen(text), &err);
    if (!parsed) return err.code != YYJSON_READ_ERROR_MEMORY_ALLOCATION;
    // Copied from the immutable document: this copy does not recurse, so any
    // depth of nesting is safe.
    yyjson_mut_val *copy = yyjson_val_mut_copy(doc, yyjson_doc_get_root(parsed.get()));
    return copy && yyjson_mut_obj_add_val(doc, obj, key, copy);
}

// The member of the body type after today's members: "form" or "parts"
// parsed back, "body_file" as a string; nothing when there is none.
bool add_body_data(yyjson_mut_doc *doc, yyjson_mut_val *obj, const CollectionItem &item) {
    BodyData kind = body_data_of(item.body_type);
    if (kind == BodyData::none || !item.body_data) return true;
    if (kind == BodyData::file) return yyjson_mut_obj_add_str(doc, obj, "body_file", item.body_data);
    return add_parsed(doc, obj, body_data_key(kind), item.body_data);
}

// The entry object of item, built in doc; nullptr when memory runs out. The
// strings are referenced, not copied: doc must be written before the entry
// changes.
yyjson_mut_val *build_entry(yyjson_mut_doc *doc, const CollectionItem &item) {
    yyjson_mut_val *obj = yyjson_mut_obj(doc);
    bool built = obj && add_str(doc, obj, "folder", item.folder, "") && add_str(doc, obj, "name", item.name, "") &&
                 add_str(doc, obj, "method", item.method, "GET") && add_str(doc, obj, "url", item.url, "") &&
                 add_str(doc, obj, "body", item.body, "") && add_str(doc, obj, "body_type", item.body_type, "raw") &&
                 add_parsed(doc, obj, "headers", item.headers_json) && add_parsed(doc, obj, "auth", item.auth_json) &&
                 add_body_data(doc, obj, item);
    return built ? obj : nullptr;
}

ac::MemPtr entry_text(int index, size_t *len) {
    if (index < 0 || index >= s_collection_count) return nullptr;
    ac::MutDoc doc = ac::json_mut_new();
    if (!doc) return nullptr;
    yyjson_mut_val *entry = build_entry(doc.get(), s_collection[index]);
    if (!entry) return nullptr;
    yyjson_mut_doc_set_root(doc.get(), entry);
    return ac::json_write(doc.get(), YYJSON_WRITE_NOFLAG, len);
}

const char *collection_get_json(int index) {
    size_t len = 0;
    ac::MemPtr text = entry_text(index, &len);
    if (!text) return kEmptyObject;
    const char *stored = ac::store_in_result_buf(s_collection_get_buf, s_collection_get_buf_cap, text.get(), len);
    return stored ? stored : kEmptyObject;
}

int collection_save(const char *path) {
    if (!path || !*path) {
        ac_set_error("api_collection_save: null or empty path");
        return 0;
    }
    ac::MutDoc doc = ac::json_mut_new();
    yyjson_mut_val *root = doc ? yyjson_mut_obj(doc.get()) : nullptr;
    yyjson_mut_val *requests = doc ? yyjson_mut_arr(doc.get()) : nullptr;
    bool built = root && requests && yyjson_mut_obj_add_str(doc.get(), root, "version", "1.0.0") &&
                 yyjson_mut_obj_add_val(doc.get(), root, "requests", requests);
    for (int i = 0; built && i < s_collection_count; ++i) {
        yyjson_mut_val *entry = build_entry(doc.get(), s_collection[i]);
        built = entry && yyjson_mut_arr_append(requests, entry);
    }
    size_t len = 0;
    ac::MemPtr text;
    if (built) {
        yyjson_mut_doc_set_root(doc.get(), root);
        text = ac::json_write(doc.get(), YYJSON_WRITE_PRETTY, &len);
    }
    doc.reset();
    if (!text) {
        ac_set_error("api_collection_save: failed to serialize JSON");
        return 0;
    }
    if (!ac_write_file_atomic(path, text.get(), len)) {
        ac_set_error("api_collection_save: failed to write to '%s'", path);
        return 0;
    }
    return 1;
}

// The requests array of the collection file at path, in doc; nullptr with
// a message after "who: ".
yyjson_val *file_requests(const char *who, const char *path, ac::Doc &doc) {
    if (!path || !*path) {
        ac_set_error("%s: null or empty path", who);
        return nullptr;
    }
    size_t len = 0;
    ac::MemPtr content(ac_read_file(path, &len));
    if (!content) {
        ac_set_error("%s: could not read '%s'", who, path);
        return nullptr;
    }
    yyjson_read_err err{};
    size_t bom = ac::utf8_bom_len(content.get(), len);
    doc = ac::json_read(content.get() + bom, len - bom, &err);
    if (!doc) {
        if (err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION)
            ac_set_error("%s: out of memory", who);
        else
            ac_set_error("%s: invalid JSON in '%s'", who, path);
        return nullptr;
    }
    yyjson_val *root = yyjson_doc_get_root(doc.get());
    yyjson_val *requests = nullptr;
    if (yyjson_is_arr(root)) {
        requests = root;
    } else if (yyjson_is_obj(root)) {
        // A "requests" member of the wrong type does not fall back to "item".
        requests = yyjson_obj_get(root, "requests");
        if (!requests) requests = yyjson_obj_get(root, "item");
    }
    if (!yyjson_is_arr(requests)) {
        ac_set_error("%s: no requests array found in '%s'", who, path);
        return nullptr;
    }
    return requests;
}

// Adds each element of requests as api_collection_add() takes it; false
// with a message when memory runs out.
bool add_requests(const char *who, yyjson_val *requests) {
    yyjson_arr_iter iter = yyjson_arr_iter_with(requests);
    while (yyjson_val *elem = yyjson_arr_iter_next(&iter)) {
        const char *folder = yyjson_is_obj(elem) ? ac::json_obj_str(elem, "folder") : nullptr;
        ac::MemPtr text = ac::json_write_val(elem, YYJSON_WRITE_NOFLAG, nullptr);
        // A refused element is skipped; its message stays in the error buffer.
        if (!text || collection_add(folder ? folder : "", text.get()) == ac::AddResult::out_of_memory) {
            ac_set_error("%s: out of memory", who);
            return false;
        }
    }
    return true;
}

int collection_load(const char *path) {
    const char *who = "api_collection_load";
    ac::Doc doc;
    yyjson_val *requests = file_requests(who, path, doc);
    if (!requests) return 0;
    // Every entry is taken whole, or the load fails and the collection
    // stays as it was.
    ac::CollectionRefill refill;
    if (!refill.begin()) {
        ac_set_error("%s: out of memory", who);
        return 0;
    }
    if (!add_requests(who, requests)) return 0;
    refill.commit();
    return 1;
}

// The entries that a load of path would give, as one JSON array; the
// collection is put back as it was.
const char *collection_read(const char *path) {
    const char *who = "api_collection_read_json";
    ac::Doc doc;
    yyjson_val *requests = file_requests(who, path, doc);
    if (!requests) return nullptr;
    ac::CollectionRefill refill;  // never committed
    if (!refill.begin() || !add_requests(who, requests)) {
        ac_set_error("%s: out of memory", who);
        return nullptr;
    }
    doc.reset();
    ac::MutDoc out = ac::json_mut_new();
    yyjson_mut_val *arr = out ? yyjson_mut_arr(out.get()) : nullptr;
    bool built = arr != nullptr;
    for (int i = 0; built && i < s_collection_count; ++i) {
        yyjson_mut_val *entry = build_entry(out.get(), s_collection[i]);
        built = entry && yyjson_mut_arr_append(arr, entry);
    }
    size_t len = 0;
    ac::MemPtr text;
    if (built) {
        yyjson_mut_doc_set_root(out.get(), arr);
        text = ac::json_write(out.get(), YYJSON_WRITE_NOFLAG, &len);
    }
    const char *stored =
        text ? ac::store_in_result_buf(s_collection_read_buf, s_collection_read_buf_cap, text.get(), len) : nullptr;
    if (!stored) ac_set_error("%s: out of memory", who);
    return stored;
}

bool refill_begin() {
    if (s_collection_count > 0) {
        size_t size = static_cast<size_t>(s_collection_count) * sizeof(CollectionItem);
        s_saved = static_cast<CollectionItem *>(ac::mem_alloc(size));
        if (!s_saved) return false;
        std::memcpy(s_saved, s_collection, size);
        for (int i = 0; i < s_collection_count; ++i) s_collection[i] = CollectionItem{};
    }
    s_saved_count = s_collection_count;
    s_collection_count = 0;
    return true;
}

void refill_end(bool keep_new) {
    CollectionItem *gone = keep_new ? s_saved : s_collection;
    int gone_count = keep_new ? s_saved_count : s_collection_count;
    for (int i = 0; i < gone_count; ++i) free_collection_item(gone[i]);
    if (!keep_new) {
        if (s_saved_count > 0) std::memcpy(s_collection, s_saved, static_cast<size_t>(s_saved_count) * sizeof(CollectionItem));
        s_collection_count = s_saved_count;
    }
    ac::mem_free(s_saved);
    s_saved = nullptr;
    s_saved_count = 0;
}

void collection_cleanup() {
    clear_items();
    ac::mem_free(s_collection_get_buf);
    s_collection_get_buf = nullptr;
    s_collection_get_buf_cap = 0;
    ac::mem_free(s_collection_read_buf);
    s_collection_read_buf = nullptr;
    s_collection_read_buf_cap = 0;
}

}  // namespace

namespace ac {

AddResult collection_add_entry(const char *folder, const char *request_json) {
    return collection_add(folder, request_json);
}

CollectionRefill::~CollectionRefill() {
    if (active_) refill_end(false);
}

bool CollectionRefill::begin() {
    active_ = refill_begin();
    return active_;
}

void CollectionRefill::commit() {
    if (active_) refill_end(true);
    active_ = false;
}

MemPtr collection_entry_text(int index, size_t *len) { return entry_text(index, len); }

}  // namespace ac

extern "C" {

int api_collection_add(const char *folder, const char *request_json) {
    return ac::c_boundary("api_collection_add", 0,
                          [&] { return collection_add(folder, request_json) == ac::AddResult::added ? 1 : 0; });
}

int api_collection_count(void) {
    return ac::c_boundary(nullptr, 0, [] { return s_collection_count; });
}

const char *api_collection_get_json(int index) {
    return ac::c_boundary<const char *>(nullptr, kEmptyObject, [&] { return collection_get_json(index); });
}

int api_collection_save(const char *path) {
    return ac::c_boundary("api_collection_save", 0, [&] { return collection_save(path); });
}

int api_collection_load(const char *path) {
    return ac::c_boundary("api_collection_load", 0, [&] { return collection_load(path); });
}

const char *api_collection_read_json(const char *path) {
    return ac::c_boundary<const char *>("api_collection_read_json", nullptr, [&] { return collection_read(path); });
}

void ac_collection_init(void) {
    ac::c_boundary_void([] { clear_items(); });
}

void ac_collection_cleanup(void) {
    ac::c_boundary_void([] { collection_cleanup(); });
}

}  // extern "C"
