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
#include "postman_url.h"
#include "text.h"
#include "text_buf.h"

namespace {

constexpr size_t kFolderPathSize = 512;

yyjson_val *str_member(yyjson_val *obj, const char *key) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    return yyjson_is_str(v) ? v : nullptr;
}

yyjson_val *nonempty_str(yyjson_val *obj, const char *key) {
    yyjson_val *v = str_member(obj, key);
    return v && yyjson_get_len(v) > 0 ? v : nullptr;
}

bool is_disabled(yyjson_val *elem) { return yyjson_is_true(yyjson_obj_get(elem, "disabled")); }

bool str_is(yyjson_val *str, const char *word) { return str && strcasecmp(yyjson_get_str(str), word) == 0; }

// An auth object that applies: an object, unless its type is "inherit". A
// request or folder without one takes its parent's.
bool auth_is_set(yyjson_val *auth) { return yyjson_is_obj(auth) && !str_is(str_member(auth, "type"), "inherit"); }

// Builds values in the request object's document. Strings of the parsed file
// are referenced, not copied: the file's document outlives the object. Once
// an allocation fails, ok stays false and the object is not used.
struct Builder {
    yyjson_mut_doc *doc;
    bool ok = true;

    yyjson_mut_val *check(yyjson_mut_val *v) {
        if (!v) ok = false;
        return v;
    }
    yyjson_mut_val *ref(yyjson_val *str) { return check(yyjson_mut_strn(doc, yyjson_get_str(str), yyjson_get_len(str))); }
    yyjson_mut_val *lit(const char *text) { return check(yyjson_mut_str(doc, text)); }
    yyjson_mut_val *str_or(yyjson_val *str, const char *fallback) { return str ? ref(str) : lit(fallback); }
    yyjson_mut_val *copy(const char *text, size_t len) { return check(yyjson_mut_strncpy(doc, text, len)); }
    yyjson_mut_val *obj() { return check(yyjson_mut_obj(doc)); }
    yyjson_mut_val *arr() { return check(yyjson_mut_arr(doc)); }
    void add(yyjson_mut_val *obj, const char *key, yyjson_mut_val *v) {
        if (!obj || !v || !yyjson_mut_obj_add_val(doc, obj, key, v)) ok = false;
    }
    void add(yyjson_mut_val *obj, yyjson_mut_val *key, yyjson_mut_val *v) {
        if (!obj || !key || !v || !yyjson_mut_obj_add(obj, key, v)) ok = false;
    }
    void append(yyjson_mut_val *arr, yyjson_mut_val *v) {
        if (!arr || !v || !yyjson_mut_arr_append(arr, v)) ok = false;
    }
};

// {key: value} for each element of arr that is an object with string "key"
// and "value" and, where disabled says so, not switched off.
void add_pairs(Builder &b, yyjson_mut_val *obj, yyjson_val *arr, bool skip_disabled) {
    yyjson_arr_iter iter = yyjson_arr_iter_with(arr);
    while (yyjson_val *elem = yyjson_arr_iter_next(&iter)) {
        if (!yyjson_is_obj(elem)) continue;
        yyjson_val *key = str_member(elem, "key");
        yyjson_val *value = str_member(elem, "value");
        if (!key || !value || (skip_disabled && is_disabled(elem))) continue;
        b.add(obj, b.ref(key), b.ref(value));
    }
}

// The auth object: "type", then the pairs of the member that the type
// names; {} without a string type.
yyjson_mut_val *build_auth(Builder &b, yyjson_val *auth) {
    yyjson_mut_val *out = b.obj();
    yyjson_val *type = yyjson_is_obj(auth) ? str_member(auth, "type") : nullptr;
    if (out && type) {
        b.add(out, "type", b.ref(type));
        add_pairs(b, out, yyjson_obj_getn(auth, yyjson_get_str(type), yyjson_get_len(type)), false);
    }
    return out;
}

// Raw text is sent with the Content-Type of its language; Postman labels a
// raw body without a language (or with another one) as text.
const char *raw_body_type(yyjson_val *body) {
    yyjson_val *raw_options = yyjson_obj_get(yyjson_obj_get(body, "options"), "raw");
    yyjson_val *language = str_member(raw_options, "language");
    for (const char *known : {"json", "text", "xml", "html", "javascript"})
        if (str_is(language, known)) return known;
    return "text";
}

// "form": [{"key", "value"}] of the pairs that are not switched off.
yyjson_mut_val *build_form(Builder &b, yyjson_val *params) {
    yyjson_mut_val *form = b.arr();
    yyjson_arr_iter iter = yyjson_arr_iter_with(params);
    while (yyjson_val *param = yyjson_arr_iter_next(&iter)) {
        yyjson_val *key = yyjson_is_obj(param) ? str_member(param, "key") : nullptr;
        if (!key || is_disabled(param)) continue;
        yyjson_mut_val *pair = b.obj();
        b.add(pair, "key", b.ref(key));
        b.add(pair, "value", b.str_or(str_member(param, "value"), ""));
        b.append(form, pair);
    }
    return form;
}

void add_part(Builder &b, yyjson_mut_val *parts, yyjson_val *name, const char *member, yyjson_mut_val *value,
              yyjson_val *content_type) {
    yyjson_mut_val *part = b.obj();
    b.add(part, "name", b.ref(name));
    b.add(part, member, value);
    if (content_type) b.add(part, "content_type", b.ref(content_type));
    b.append(parts, part);
}

// "parts" of the form-data parameters that are not switched off: a text
// part {"name", "value"}, a file part {"name", "file"} for each file that
// its "src" names (one path or several); a file parameter without a file is
// left out, as Postman leaves it out.
yyjson_mut_val *build_parts(Builder &b, yyjson_val *params) {
    yyjson_mut_val *parts = b.arr();
    yyjson_arr_iter iter = yyjson_arr_iter_with(params);
    while (yyjson_val *param = yyjson_arr_iter_next(&iter)) {
        yyjson_val *key = yyjson_is_obj(param) ? str_member(param, "key") : nullptr;
        if (!key || is_disabled(param)) continue;
        yyjson_val *content_type = nonempty_str(param, "contentType");
        if (!str_is(str_member(param, "type"), "file")) {
            add_part(b, parts, key, "value", b.str_or(str_member(param, "value"), ""), content_type);
            continue;
        }
        yyjson_val *src = yyjson_obj_get(param, "src");
        if (yyjson_is_str(src)) {
            if (yyjson_get_len(src) > 0) add_part(b, parts, key, "file", b.ref(src), content_type);
            continue;
        }
        yyjson_arr_iter files = yyjson_arr_iter_with(src);
        while (yyjson_val *file = yyjson_arr_iter_next(&files))
            if (yyjson_is_str(file) && yyjson_get_len(file) > 0) add_part(b, parts, key, "file", b.ref(file), content_type);
    }
    return parts;
}

// JSON text of one string, written into out.
void put_json_string(Builder &b, ac::TextBuf &out, yyjson_val *str) {
    size_t len = 0;
    ac::MemPtr text = ac::json_write_mut_val(b.ref(str), YYJSON_WRITE_NOFLAG, &len);
    if (!text) {
        out.fail();
        return;
    }
    out.put(text.get(), len);
}

bool is_blank(yyjson_val *str) {
    const char *p = yyjson_get_str(str);
    for (size_t i = 0; i < yyjson_get_len(str); ++i)
        if (p[i] != ' ' && p[i] != '\t' && p[i] != '\n' && p[i] != '\r') return false;
    return true;
}

// The JSON body that Postman sends for a GraphQL body: "query" and
// "operationName" when they are strings, then "variables": a text of
// variables as it is written (JSON text, or a template that placeholders
// make JSON), any other value as JSON. Blank variables are left out.
void put_graphql(Builder &b, ac::TextBuf &out, yyjson_val *graphql) {
    out.put('{');
    bool first = true;
    auto lead = [&](const char *key) {
        if (!first) out.put(',');
        first = false;
        out.put(key);
    };
    if (yyjson_val *query = str_member(graphql, "query")) {
        lead("\"query\":");
        put_json_string(b, out, query);
    }
    if (yyjson_val *operation = str_member(graphql, "operationName")) {
        lead("\"operationName\":");
        put_json_string(b, out, operation);
    }
    yyjson_val *variables = yyjson_obj_get(graphql, "variables");
    if (yyjson_is_str(variables)) {
        if (!is_blank(variables)) {
            lead("\"variables\":");
            out.put(variables);
        }
    } else if (variables) {
        size_t len = 0;
        ac::MemPtr text = ac::json_write_val(variables, YYJSON_WRITE_NOFLAG, &len);
        if (!text) out.fail();
        lead("\"variables\":");
        out.put(text.get() ? text.get() : "", len);
    }
    out.put('}');
}

// What the body gives the request object: its text, its body type and the
// member the body type reads beside the text (nullptr when none).
struct Body {
    yyjson_mut_val *text = nullptr;
    yyjson_mut_val *type = nullptr;
    const char *data_key = nullptr;
    yyjson_mut_val *data = nullptr;
};

Body build_body(Builder &b, yyjson_val *body) {
    Body out;
    if (!yyjson_is_obj(body) || is_disabled(body)) {
        out.text = b.lit("");
        out.type = b.lit("raw");
        return out;
    }
    yyjson_val *mode = str_member(body, "mode");
    out.text = b.str_or(str_member(body, "raw"), "");
    if (!mode || str_is(mode, "raw")) {
        out.type = b.lit(raw_body_type(body));
    } else if (str_is(mode, "urlencoded") || str_is(mode, "formdata")) {
        bool urlencoded = str_is(mode, "urlencoded");
        out.type = b.lit(urlencoded ? "urlencoded" : "multipart");
        yyjson_val *params = yyjson_obj_get(body, urlencoded ? "urlencoded" : "formdata");
        if (yyjson_is_arr(params)) {
            out.data_key = urlencoded ? "form" : "parts";
            out.data = urlencoded ? build_form(b, params) : build_parts(b, params);
            // Nothing left to send is no body at all, as Postman sends an empty list.
            if (out.data && yyjson_mut_arr_size(out.data) == 0 && !str_member(body, "raw")) {
                out.type = b.lit("raw");
                out.data_key = nullptr;
            }
        }
    } else if (str_is(mode, "file")) {
        // Without a file Postman sends no body.
        yyjson_val *src = nonempty_str(yyjson_obj_get(body, "file"), "src");
        out.type = b.lit(src ? "file" : "raw");
        if (src) {
            out.data_key = "body_file";
            out.data = b.ref(src);
        }
    } else if (str_is(mode, "graphql")) {
        yyjson_val *graphql = yyjson_obj_get(body, "graphql");
        if (!yyjson_is_obj(graphql)) {
            out.type = b.lit("raw");
            out.text = b.lit("");
            return out;
        }
        ac::TextBuf text;
        put_graphql(b, text, graphql);
        if (text.failed()) b.ok = false;
        out.text = b.copy(text.data(), text.len());
        out.type = b.lit("json");
    } else {
        out.type = b.ref(mode);
    }
    return out;
}

// Postman sends no body with these methods unless the request, a folder or
// the collection sets protocolProfileBehavior.disableBodyPruning.
bool body_pruned(yyjson_val *method, bool keep_bodies) {
    if (keep_bodies) return false;
    for (const char *word : {"GET", "COPY", "HEAD", "PURGE", "UNLOCK"})
        if (method ? str_is(method, word) : std::strcmp(word, "GET") == 0) return true;
    return false;
}

// The disableBodyPruning of an element (or the collection) when it sets
// one, else inherited.
bool keeps_bodies(yyjson_val *elem, bool inherited) {
    yyjson_val *v = yyjson_obj_get(yyjson_obj_get(elem, "protocolProfileBehavior"), "disableBodyPruning");
    return yyjson_is_bool(v) ? yyjson_get_bool(v) : inherited;
}

// Builds the request object of one Postman request and adds it to the
// collection under folder; auth is the nearest auth of its folders or the
// collection, nullptr when none. False when memory runs out.
bool import_request(yyjson_val *name, yyjson_val *request, const char *folder, yyjson_val *auth, bool keep_bodies) {
    ac::MutDoc doc = ac::json_mut_new();
    if (!doc) return false;
    Builder b{doc.get()};
    yyjson_mut_val *obj = b.obj();
    if (!obj) return false;
    yyjson_mut_doc_set_root(b.doc, obj);

    b.add(obj, "name", b.str_or(name, "Request"));
    yyjson_val *method = str_member(request, "method");
    b.add(obj, "method", b.str_or(method, "GET"));
    ac::TextBuf url;
    ac::postman_url(url, yyjson_obj_get(request, "url"));
    if (url.failed()) return false;
    b.add(obj, "url", b.copy(url.data(), url.len()));

    Body body = build_body(b, body_pruned(method, keep_bodies) ? nullptr : yyjson_obj_get(request, "body"));
    b.add(obj, "body", body.text);
    b.add(obj, "body_type", body.type);

    yyjson_mut_val *headers = b.obj();
    add_pairs(b, headers, yyjson_obj_get(request, "header"), true);
    b.add(obj, "headers", headers);

    yyjson_val *own_auth = yyjson_obj_get(request, "auth");
    b.add(obj, "auth", build_auth(b, auth_is_set(own_auth) ? own_auth : auth));
    if (body.data_key) b.add(obj, body.data_key, body.data);
    if (!b.ok) return false;

    ac::MemPtr text = ac::json_write(b.doc, YYJSON_WRITE_NOFLAG, nullptr);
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
    bool keep_bodies;
};

// The walk's own stack, so that any depth of folder nesting is safe.
class LevelStack {
public:
    LevelStack() = default;
    LevelStack(const LevelStack &) = delete;
    LevelStack &operator=(const LevelStack &) = delete;
    ~LevelStack() { ac::mem_free(levels_); }

    bool push(yyjson_val *items, size_t path_len, yyjson_val *auth, bool keep_bodies) {
        if (size_ == cap_) {
            size_t want = cap_ ? cap_ * 2 : 16;
            auto *bigger = static_cast<Level *>(ac::mem_realloc(levels_, want * sizeof(Level)));
            if (!bigger) return false;
            levels_ = bigger;
            cap_ = want;
        }
        levels_[size_++] = Level{yyjson_arr_iter_with(items), path_len, auth, keep_bodies};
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
    if (!stack.push(yyjson_obj_get(root, "item"), 0, auth_is_set(collection_auth) ? collection_auth : nullptr,
                    keeps_bodies(root, false)))
        return false;
    while (!stack.empty()) {
        Level &level = stack.top();
        size_t path_len = level.path_len;
        yyjson_val *auth = level.auth;
        bool keep_bodies = level.keep_bodies;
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
            if (!stack.push(children, child_path(path, path_len, name, top_level),
                            auth_is_set(folder_auth) ? folder_auth : auth, keeps_bodies(elem, keep_bodies)))
                return false;
            continue;
        }
        yyjson_val *request = yyjson_obj_get(elem, "request");
        if (yyjson_is_obj(request) && !import_request(name, request, path, auth, keeps_bodies(elem, keep_bodies)))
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
