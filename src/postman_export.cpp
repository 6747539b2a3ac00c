// The collection out as a Postman Collection Format v2.1 file: folders
// rebuilt from the folder paths, each body in its Postman mode, the auth of
// each request.
#include <cstring>
#include <iterator>

#include <strings.h>

#include "alloc.h"
#include "apiclient.h"
#include "boundary.h"
#include "collection.h"
#include "json.h"

namespace {

constexpr char kSchemaAddress[] = "https://schema.getpostman.com/json/collection/v2.1.0/collection.json";
constexpr char kExportName[] = "Exported Veltrane Collection";

// The auth kinds of the format, and the body types that go out as raw text
// of a language.
const char *const kAuthTypes[] = {"apikey", "awsv4", "basic", "bearer", "digest", "edgegrid",
                                  "hawk",   "noauth", "oauth1", "oauth2", "ntlm"};
const char *const kRawLanguages[] = {"json", "text", "xml", "html", "javascript"};
const char *const kBodyPrunedMethods[] = {"GET", "COPY", "HEAD", "PURGE", "UNLOCK"};

yyjson_val *str_member(yyjson_val *obj, const char *key) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    return yyjson_is_str(v) ? v : nullptr;
}

// Builds values in the output document, every string copied. Once an
// allocation fails, ok stays false.
struct Builder {
    yyjson_mut_doc *doc;
    bool ok = true;

    yyjson_mut_val *check(yyjson_mut_val *v) {
        if (!v) ok = false;
        return v;
    }
    yyjson_mut_val *copy(yyjson_val *str) {
        return check(yyjson_mut_strncpy(doc, yyjson_get_str(str), yyjson_get_len(str)));
    }
    yyjson_mut_val *copy_or(yyjson_val *str, const char *fallback) { return str ? copy(str) : lit(fallback); }
    yyjson_mut_val *lit(const char *text) { return check(yyjson_mut_str(doc, text)); }
    yyjson_mut_val *obj() { return check(yyjson_mut_obj(doc)); }
    yyjson_mut_val *arr() { return check(yyjson_mut_arr(doc)); }
    void add(yyjson_mut_val *obj, const char *key, yyjson_mut_val *v) {
        if (!obj || !v || !yyjson_mut_obj_add_val(doc, obj, key, v)) ok = false;
    }
    void append(yyjson_mut_val *arr, yyjson_mut_val *v) {
        if (!arr || !v || !yyjson_mut_arr_append(arr, v)) ok = false;
    }
};

const char *known_word(yyjson_val *str, const char *const *words, size_t count) {
    if (!str) return nullptr;
    for (size_t i = 0; i < count; ++i)
        if (strcasecmp(yyjson_get_str(str), words[i]) == 0) return words[i];
    return nullptr;
}

// "urlencoded" pairs of an entry's "form".
yyjson_mut_val *build_urlencoded(Builder &b, yyjson_val *form) {
    yyjson_mut_val *out = b.arr();
    yyjson_arr_iter iter = yyjson_arr_iter_with(form);
    while (yyjson_val *pair = yyjson_arr_iter_next(&iter)) {
        yyjson_val *key = yyjson_is_obj(pair) ? str_member(pair, "key") : nullptr;
        if (!key) continue;
        yyjson_mut_val *elem = b.obj();
        b.add(elem, "key", b.copy(key));
        b.add(elem, "value", b.copy_or(str_member(pair, "value"), ""));
        b.append(out, elem);
    }
    return out;
}

// "formdata" parameters of an entry's "parts": a file part as a file
// parameter, an empty part named "" as a file parameter without a file,
// any other as a text one.
yyjson_mut_val *build_formdata(Builder &b, yyjson_val *parts) {
    yyjson_mut_val *out = b.arr();
    yyjson_arr_iter iter = yyjson_arr_iter_with(parts);
    while (yyjson_val *part = yyjson_arr_iter_next(&iter)) {
        yyjson_val *name = yyjson_is_obj(part) ? str_member(part, "name") : nullptr;
        if (!name) continue;
        yyjson_mut_val *elem = b.obj();
        b.add(elem, "key", b.copy(name));
        yyjson_val *value = str_member(part, "value");
        yyjson_val *filename = str_member(part, "filename");
        if (yyjson_val *file = str_member(part, "file")) {
            b.add(elem, "type", b.lit("file"));
            b.add(elem, "src", b.copy(file));
        } else if (filename && yyjson_get_len(filename) == 0 && (!value || yyjson_get_len(value) == 0)) {
            b.add(elem, "type", b.lit("file"));  // a file parameter without a file: an empty part
        } else {
            b.add(elem, "value", b.copy_or(str_member(part, "value"), ""));
            b.add(elem, "type", b.lit("text"));
        }
        if (yyjson_val *content_type = str_member(part, "content_type")) b.add(elem, "contentType", b.copy(content_type));
        b.append(out, elem);
    }
    return out;
}

// The body object of an entry, nullptr when the request has none: a body
// type of its own kind goes out in its mode even when empty; "raw" and the
// words the format has no mode for go out as raw text when there is any.
yyjson_mut_val *build_body(Builder &b, yyjson_val *entry) {
    yyjson_val *text = str_member(entry, "body");
    bool has_text = text && yyjson_get_len(text) > 0;
    yyjson_val *type = str_member(entry, "body_type");
    const char *type_word = type ? yyjson_get_str(type) : "raw";
    const char *language = known_word(type, kRawLanguages, std::size(kRawLanguages));
    const char *mode = language ? "raw" : nullptr;
    if (strcasecmp(type_word, "urlencoded") == 0) mode = "urlencoded";
    if (strcasecmp(type_word, "multipart") == 0) mode = "formdata";
    if (strcasecmp(type_word, "file") == 0) mode = "file";
    if (!mode && !has_text) return nullptr;

    yyjson_mut_val *body = b.obj();
    b.add(body, "mode", b.lit(mode ? mode : "raw"));
    if (has_text || language) b.add(body, "raw", b.copy_or(text, ""));
    if (language) {
        yyjson_mut_val *options = b.obj();
        yyjson_mut_val *raw = b.obj();
        b.add(raw, "language", b.lit(language));
        b.add(options, "raw", raw);
        b.add(body, "options", options);
    } else if (mode && std::strcmp(mode, "urlencoded") == 0) {
        if (yyjson_val *form = yyjson_obj_get(entry, "form"); yyjson_is_arr(form))
            b.add(body, "urlencoded", build_urlencoded(b, form));
    } else if (mode && std::strcmp(mode, "formdata") == 0) {
        if (yyjson_val *parts = yyjson_obj_get(entry, "parts"); yyjson_is_arr(parts))
            b.add(body, "formdata", build_formdata(b, parts));
    } else if (mode && std::strcmp(mode, "file") == 0) {
        yyjson_mut_val *file = b.obj();
        yyjson_val *src = str_member(entry, "body_file");
        b.add(file, "src", src ? b.copy(src) : b.check(yyjson_mut_null(b.doc)));
        b.add(body, "file", file);
    }
    return body;
}

// The auth object of an entry whose auth has a type the format knows: the
// type, then every other member with a string, boolean or number value as a
// pair. nullptr
// otherwise, which Postman reads as no auth of the request's own.
yyjson_mut_val *build_auth(Builder &b, yyjson_val *entry) {
    yyjson_val *auth = yyjson_obj_get(entry, "auth");
    yyjson_val *type_val = yyjson_is_obj(auth) ? yyjson_obj_get(auth, "type") : nullptr;
    const char *type = known_word(yyjson_is_str(type_val) ? type_val : nullptr, kAuthTypes, std::size(kAuthTypes));
    if (!type) return nullptr;
    yyjson_mut_val *out = b.obj();
    b.add(out, "type", b.lit(type));
    if (std::strcmp(type, "noauth") == 0) return out;
    yyjson_mut_val *pairs = b.arr();
    yyjson_obj_iter iter = yyjson_obj_iter_with(auth);
    while (yyjson_val *key = yyjson_obj_iter_next(&iter)) {
        yyjson_val *value = yyjson_obj_iter_get_val(key);
        // The first "type" is the kind itself; a switch or a number keeps its kind.
        if (value == type_val || !(yyjson_is_str(value) || yyjson_is_bool(value) || yyjson_is_num(value))) continue;
        yyjson_mut_val *pair = b.obj();
        b.add(pair, "key", b.copy(key));
        b.add(pair, "value", yyjson_is_str(value) ? b.copy(value) : b.check(yyjson_val_mut_copy(b.doc, value)));
        b.add(pair, "type", b.lit(yyjson_is_str(value) ? "string" : yyjson_is_bool(value) ? "boolean" : "number"));
        b.append(pairs, pair);
    }
    b.add(out, type, pairs);
    return out;
}

// The item of one entry object; nullptr when memory runs out.
yyjson_mut_val *build_item(yyjson_mut_doc *doc, yyjson_val *entry) {
    Builder b{doc};
    yyjson_mut_val *item = b.obj();
    yyjson_mut_val *request = b.obj();
    yyjson_mut_val *url = b.obj();
    yyjson_mut_val *header = b.arr();
    b.add(item, "name", b.copy_or(str_member(entry, "name"), "Request"));
    b.add(request, "method", b.copy_or(str_member(entry, "method"), "GET"));
    b.add(url, "raw", b.copy_or(str_member(entry, "url"), ""));
    b.add(request, "url", url);
    b.add(request, "header", header);

    yyjson_val *headers = yyjson_obj_get(entry, "headers");
    if (yyjson_is_obj(headers)) {
        yyjson_obj_iter iter = yyjson_obj_iter_with(headers);
        while (yyjson_val *key = yyjson_obj_iter_next(&iter)) {
            yyjson_val *value = yyjson_obj_iter_get_val(key);
            yyjson_mut_val *elem = b.obj();
            b.add(elem, "key", b.copy(key));
            b.add(elem, "value", b.copy_or(yyjson_is_str(value) ? value : nullptr, ""));
            b.append(header, elem);
        }
    }
    yyjson_mut_val *body = build_body(b, entry);
    if (body) b.add(request, "body", body);
    if (yyjson_mut_val *auth = build_auth(b, entry)) b.add(request, "auth", auth);
    b.add(item, "request", request);
    // Postman drops the body of these methods unless told to keep it.
    if (body && known_word(str_member(entry, "method"), kBodyPrunedMethods, std::size(kBodyPrunedMethods))) {
        yyjson_mut_val *behaviour = b.obj();
        b.add(behaviour, "disableBodyPruning", b.check(yyjson_mut_true(b.doc)));
        b.add(item, "protocolProfileBehavior", behaviour);
    }
    return b.ok ? item : nullptr;
}

// The folders open where the last item went, outermost first: a name and
// the "item" array of that folder.
struct OpenFolder {
    const char *name;
    size_t len;
    yyjson_mut_val *items;
};

// Places items under the folders of their folder paths. An entry goes into
// the folders that the previous one left open as far as their names agree,
// and new folders are opened for the rest, so the file's depth-first order
// is the collection's order.
class FolderTree {
public:
    explicit FolderTree(yyjson_mut_doc *doc, yyjson_mut_val *root_items) : doc_(doc), root_items_(root_items) {}
    FolderTree(const FolderTree &) = delete;
    FolderTree &operator=(const FolderTree &) = delete;
    ~FolderTree() { ac::mem_free(open_); }

    // The "item" array for a folder path ("" is the top level); nullptr when
    // memory runs out.
    yyjson_mut_val *items_for(const char *path) {
        size_t depth = 0;
        const char *seg = path;
        bool more = *path != '\0';
        while (more) {
            const char *slash = std::strchr(seg, '/');
            size_t len = slash ? static_cast<size_t>(slash - seg) : std::strlen(seg);
            more = slash != nullptr;
            if (depth < size_ && open_[depth].len == len && std::memcmp(open_[depth].name, seg, len) == 0) {
                ++depth;
            } else {
                size_ = depth;
                if (!open(seg, len)) return nullptr;
                depth = size_;
            }
            seg += len + 1;
        }
        size_ = depth;
        return depth ? open_[depth - 1].items : root_items_;
    }

private:
    bool open(const char *name, size_t len) {
        if (size_ == cap_) {
            size_t want = cap_ ? cap_ * 2 : 8;
            auto *bigger = static_cast<OpenFolder *>(ac::mem_realloc(open_, want * sizeof(OpenFolder)));
            if (!bigger) return false;
            open_ = bigger;
            cap_ = want;
        }
        yyjson_mut_val *parent = size_ ? open_[size_ - 1].items : root_items_;
        yyjson_mut_val *folder = yyjson_mut_obj(doc_);
        yyjson_mut_val *folder_name = yyjson_mut_strncpy(doc_, name, len);
        yyjson_mut_val *items = yyjson_mut_arr(doc_);
        if (!folder || !folder_name || !items || !yyjson_mut_obj_add_val(doc_, folder, "name", folder_name) ||
            !yyjson_mut_obj_add_val(doc_, folder, "item", items) || !yyjson_mut_arr_append(parent, folder))
            return false;
        open_[size_++] = OpenFolder{yyjson_mut_get_str(folder_name), len, items};
        return true;
    }

    yyjson_mut_doc *doc_;
    yyjson_mut_val *root_items_;
    OpenFolder *open_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
};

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

// Builds every entry into doc; false when memory runs out, so that the file
// holds every entry or is not written.
bool build_items(yyjson_mut_doc *doc, yyjson_mut_val *items) {
    FolderTree tree(doc, items);
    int count = api_collection_count();
    for (int i = 0; i < count; ++i) {
        size_t len = 0;
        ac::MemPtr text = ac::collection_entry_text(i, &len);
        if (!text) return false;
        yyjson_read_err err{};
        ac::Doc entry = ac::json_read(text.get(), len, &err);
        if (!entry) return false;  // the collection writes only what parses: memory
        yyjson_val *entry_obj = yyjson_doc_get_root(entry.get());
        yyjson_mut_val *item = build_item(doc, entry_obj);
        yyjson_val *folder = str_member(entry_obj, "folder");
        yyjson_mut_val *target = item ? tree.items_for(folder ? yyjson_get_str(folder) : "") : nullptr;
        if (!target || !yyjson_mut_arr_append(target, item)) return false;
    }
    return true;
}

int export_postman(const char *path) {
    if (!path || !*path) {
        ac_set_error("api_export_postman: null or empty path");
        return 0;
    }
    ac::MutDoc doc = ac::json_mut_new();
    yyjson_mut_val *items = doc ? start_export(doc.get()) : nullptr;
    if (!items || !build_items(doc.get(), items)) {
        ac_set_error("api_export_postman: out of memory");
        return 0;
    }
    size_t len = 0;
    ac::MemPtr text = ac::json_write(doc.get(), YYJSON_WRITE_PRETTY, &len);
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

int api_export_postman(const char *path) {
    return ac::c_boundary("api_export_postman", 0, [&] { return export_postman(path); });
}

}  // extern "C"
