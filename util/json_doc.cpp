// JSON documents of the hosts: strict parsing, writing that repairs text
// that is not UTF-8, member lookups.
#include "json_doc.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "utf8.h"

namespace util {

namespace {

// Makes the document, then its root with make_root, and hands over ownership. When only the root
// fails, the throw still frees the document through its owner.
MutDoc new_doc(yyjson_mut_val *(*make_root)(yyjson_mut_doc *)) {
    MutDoc doc(yyjson_mut_doc_new(nullptr));
    yyjson_mut_val *root = doc ? make_root(doc.get()) : nullptr;
    if (!root) throw std::bad_alloc();
    yyjson_mut_doc_set_root(doc.get(), root);
    return doc;
}

}  // namespace

MutDoc new_object_doc() { return new_doc(yyjson_mut_obj); }

MutDoc new_array_doc() { return new_doc(yyjson_mut_arr); }

Doc parse_json(std::string_view text, std::string *error) {
    yyjson_read_err err{};
    // The cast drops const only to fit the signature: without the in-situ flag yyjson parses a
    // copy and leaves the input alone. The size is passed along, so text needs no terminating
    // zero.
    Doc doc(yyjson_read_opts(const_cast<char *>(text.data()), text.size(), 0, nullptr, &err));
    if (!doc && error) *error = "at byte " + std::to_string(err.pos) + ": " + (err.msg ? err.msg : "unreadable");
    return doc;
}

namespace {

// Writes with write(flags, &len); text that is not UTF-8 is written again
// byte for byte and repaired (bytes of 0x80 and above are never JSON's own
// syntax, so the repair touches string contents only).
template <class Write>
std::string written(Write write, yyjson_write_flag flags) {
    size_t len = 0;
    // The first pass refuses a string that is not UTF-8, so valid text is written once and copied
    // unchanged. Only the second pass, which lets bad bytes through, sets raw and pays for the
    // repair.
    char *text = write(flags, &len);
    bool raw = false;
    if (!text) {
        text = write(flags | YYJSON_WRITE_ALLOW_INVALID_UNICODE, &len);
        raw = true;
    }
    if (!text) throw std::bad_alloc();
    // With no allocator given, yyjson takes the buffer from malloc, so free releases it. Owning it
    // before the std::string is built keeps it from leaking if that copy throws.
    std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    return raw ? utf8_repaired(std::string_view(text, len)) : std::string(text, len);
}

// Writes with write(flags, &len); nullopt for text that is not UTF-8.
template <class Write>
std::optional<std::string> written_exact(Write write) {
    size_t len = 0;
    char *text = write(0, &len);
    // Every failure of the writer ends here, so nullopt does not tell a bad string from a failed
    // allocation.
    if (!text) return std::nullopt;
    std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    return std::string(text, len);
}

}  // namespace

std::string write_json(yyjson_val *val) {
    return written([val](yyjson_write_flag f, size_t *len) { return yyjson_val_write(val, f, len); }, 0);
}

std::string write_json(yyjson_mut_val *val) {
    return written([val](yyjson_write_flag f, size_t *len) { return yyjson_mut_val_write(val, f, len); }, 0);
}

std::string write_json(yyjson_mut_doc *doc) {
    return written([doc](yyjson_write_flag f, size_t *len) { return yyjson_mut_write(doc, f, len); }, 0);
}

std::string write_json_pretty(yyjson_mut_doc *doc) {
    return written([doc](yyjson_write_flag f, size_t *len) { return yyjson_mut_write(doc, f, len); },
                   YYJSON_WRITE_PRETTY);
}

std::string write_json_pretty(yyjson_mut_val *val) {
    return written([val](yyjson_write_flag f, size_t *len) { return yyjson_mut_val_write(val, f, len); },
                   YYJSON_WRITE_PRETTY);
}

std::optional<std::string> write_json_exact(yyjson_val *val) {
    return written_exact([val](yyjson_write_flag f, size_t *len) { return yyjson_val_write(val, f, len); });
}

std::optional<std::string> write_json_exact(yyjson_mut_val *val) {
    return written_exact([val](yyjson_write_flag f, size_t *len) { return yyjson_mut_val_write(val, f, len); });
}

std::optional<std::string> write_json_exact(yyjson_mut_doc *doc) {
    return written_exact([doc](yyjson_write_flag f, size_t *len) { return yyjson_mut_write(doc, f, len); });
}

void add_string(yyjson_mut_doc *doc, yyjson_mut_val *obj, std::string_view key, std::string_view text) {
    // Lengths are passed, so a zero byte inside key or text is kept. yyjson appends without
    // looking for an equal key: adding the same key twice writes the member twice.
    yyjson_mut_obj_add(obj, yyjson_mut_strncpy(doc, key.data(), key.size()),
                       yyjson_mut_strncpy(doc, text.data(), text.size()));
}

std::string str_member(yyjson_val *obj, const char *key, const std::string &fallback) {
    // yyjson returns null for a missing key and for an obj that is null or no object, and its type
    // tests are false for null, so all these cases reach the fallback.
    yyjson_val *v = yyjson_obj_get(obj, key);
    return yyjson_is_str(v) ? std::string(yyjson_get_str(v), yyjson_get_len(v)) : fallback;
}

double num_member(yyjson_val *obj, const char *key, double fallback) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    // Integers are converted to double, so one beyond 2^53 may come back rounded.
    return yyjson_is_num(v) ? yyjson_get_num(v) : fallback;
}

std::string text_of(yyjson_val *val) {
    if (!val || yyjson_is_null(val)) return "";
    if (yyjson_is_str(val)) return std::string(yyjson_get_str(val), yyjson_get_len(val));
    // Numbers, booleans, arrays and objects end here: true gives "true", and an array its minified
    // text.
    return write_json(val);
}

std::string quote_json(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char ch : text) {
        // Where char is signed, a byte of 0x80 or above would be negative and pass the test for
        // control characters below; as unsigned it does not.
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                // Bytes of multi-byte characters are copied as they are; nothing here checks or
                // repairs UTF-8.
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

}  // namespace util
