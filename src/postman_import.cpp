// Postman Collection Format v2.1 into the collection: each request becomes
// the request object that sends what Postman sends (the auth it inherits,
// its body in its own kind, the URL built from its parts), filed under the
// path of its folders.
#include <cstring>
#include <initializer_list>

#include <strings.h>

#include "alloc.h"
#include "apiclient.h"
#include "boundary.h"
#include "collection.h"
#include "json.h"
#include "postman/postman_request.h"
#include "text.h"
#include "text_buf.h"

namespace {

constexpr size_t kFolderPathSize = 512;

yyjson_val *str_member(yyjson_val *obj, const char *key) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    return yyjson_is_str(v) ? v : nullptr;
}

bool str_is(yyjson_val *str, const char *word) { return str && strcasecmp(yyjson_get_str(str), word) == 0; }

// An auth object that applies: an object, unless its type is "inherit". A
// request or folder without one takes its parent's.
bool auth_is_set(yyjson_val *auth) { return yyjson_is_obj(auth) && !str_is(str_member(auth, "type"), "inherit"); }

// Builds the request object of one Postman request and adds it to the
// collection under folder; auth is the nearest auth of its folders or the
// collection, nullptr when none. False when memory runs out.
bool import_request(yyjson_val *name, yyjson_val *request, const char *folder, yyjson_val *auth,
                    const postman::Behavior &behavior) {
    ac::MutDoc doc = ac::json_mut_new();
    if (!doc) return false;
    yyjson_mut_val *obj = yyjson_mut_obj(doc.get());
    if (!obj) return false;
    yyjson_mut_doc_set_root(doc.get(), obj);
    if (!yyjson_mut_obj_add_val(doc.get(), obj, "name", name ? yyjson_mut_strn(doc.get(), yyjson_get_str(name), yyjson_get_len(name))
                                                             : yyjson_mut_str(doc.get(), "Request")))
        return false;
    yyjson_val *own_auth = yyjson_obj_get(request, "auth");
    postman::translate(doc.get(), obj, request, auth_is_set(own_auth) ? own_auth : auth, behavior, nullptr, true);

    ac::MemPtr text = ac::json_write(doc.get(), YYJSON_WRITE_NOFLAG, nullptr);
    if (!text) return false;
    // A request that the collection refuses (its limit) is dropped; the walk
    // goes on and the message stays.
    return ac::collection_add_entry(folder, text.get()) != ac::AddResult::out_of_memory;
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

// One open folder level of the walk: where its "item" array has got to, the
// length of its elements' folder path, the auth that they inherit and
// whether their bodies go out with every method.
struct Level {
    yyjson_arr_iter iter;
    size_t path_len;
    yyjson_val *auth;
    postman::Behavior behavior;
};

// The walk's own stack, so that any depth of folder nesting is safe.
class LevelStack {
public:
    LevelStack() = default;
    LevelStack(const LevelStack &) = delete;
    LevelStack &operator=(const LevelStack &) = delete;
    ~LevelStack() { ac::mem_free(levels_); }

    bool push(yyjson_val *items, size_t path_len, yyjson_val *auth, const postman::Behavior &behavior) {
        if (size_ == cap_) {
            size_t want = cap_ ? cap_ * 2 : 16;
            auto *bigger = static_cast<Level *>(ac::mem_realloc(levels_, want * sizeof(Level)));
            if (!bigger) return false;
            levels_ = bigger;
            cap_ = want;
        }
        levels_[size_++] = Level{yyjson_arr_iter_with(items), path_len, auth, behavior};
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
// the folder's place among its siblings. Folders become folder paths, and
// pass their auth and their body pruning down. False when memory runs out.
bool parse_postman_items(yyjson_val *root) {
    char path[kFolderPathSize] = "";
    LevelStack stack;
    yyjson_val *collection_auth = yyjson_obj_get(root, "auth");
    postman::Behavior collection_behavior;
    collection_behavior.merge(yyjson_obj_get(root, "protocolProfileBehavior"));
    if (!stack.push(yyjson_obj_get(root, "item"), 0, auth_is_set(collection_auth) ? collection_auth : nullptr,
                    collection_behavior))
        return false;
    while (!stack.empty()) {
        Level &level = stack.top();
        size_t path_len = level.path_len;
        yyjson_val *auth = level.auth;
        postman::Behavior behavior = level.behavior;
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
            bool top_level = stack.size() == 1;
            yyjson_val *folder_auth = yyjson_obj_get(elem, "auth");
            behavior.merge(yyjson_obj_get(elem, "protocolProfileBehavior"));
            if (!stack.push(children, child_path(path, path_len, name, top_level),
                            auth_is_set(folder_auth) ? folder_auth : auth, behavior))
                return false;
            continue;
        }
        yyjson_val *request = yyjson_obj_get(elem, "request");
        behavior.merge(yyjson_obj_get(elem, "protocolProfileBehavior"));
        if (yyjson_is_obj(request) && !import_request(name, request, path, auth, behavior))
            return false;
    }
    return true;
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
        size_t bom = ac::utf8_bom_len(padded, len);
        doc = ac::json_read_in_place(padded + bom, len - bom, &err);
    } else {
        size_t bom = ac::utf8_bom_len(content.get(), len);
        doc = ac::json_read(content.get() + bom, len - bom, &err);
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
    // Every request is imported whole, or the import fails and the
    // collection stays as it was. Strings of doc may point into content: it
    // is freed after the walk.
    ac::CollectionRefill refill;
    if (!refill.begin() || !parse_postman_items(root)) {
        ac_set_error("api_import_postman: out of memory");
        return 0;
    }
    refill.commit();
    return 1;
}

}  // namespace

extern "C" {

int api_import_postman(const char *path) {
    return ac::c_boundary("api_import_postman", 0, [&] { return import_postman(path); });
}

}  // extern "C"
