// JSON reading, writing and member lookups of the command-line host.
#include "json.h"

#include <cstdlib>

#include <fmt/core.h>

#include "failure.h"

namespace cli {

// Wraps yyjson for the commands: parsing into owned documents, writing values as strings, and
// member lookups with fallbacks. Parsing without the in-situ flag leaves the input unmodified,
// hence the const_cast, and the document keeps its own copy, so it may outlive the text. The
// write_json() overloads share take_written(), which turns a null result into a Failure.
Doc try_parse_json(std::string_view text) {
    return Doc(yyjson_read_opts(const_cast<char *>(text.data()), text.size(), YYJSON_READ_NOFLAG, nullptr, nullptr));
}

Doc parse_json(const std::string &text, const std::string &what) {
    yyjson_read_err err{};
    Doc doc(yyjson_read_opts(const_cast<char *>(text.data()), text.size(), YYJSON_READ_NOFLAG, nullptr, &err));
    if (!doc)
        throw Failure(kExitInput, fmt::format("invalid JSON in {} at byte {}: {}", what, err.pos,
                                              err.msg ? err.msg : "unreadable"));
    return doc;
}

namespace {
std::string take_written(char *text, size_t len) {
    if (!text) throw Failure(kExitInput, "cannot write JSON (text that is not UTF-8?)");
    std::string out(text, len);
    // yyjson's default allocator uses malloc(), so the text is released with free() once copied.
    std::free(text);
    return out;
}
}  // namespace

std::string write_json(yyjson_mut_doc *doc) {
    size_t len = 0;
    char *text = yyjson_mut_write(doc, YYJSON_WRITE_NOFLAG, &len);
    return take_written(text, len);
}

std::string write_json(yyjson_mut_val *val) {
    size_t len = 0;
    char *text = yyjson_mut_val_write(val, YYJSON_WRITE_NOFLAG, &len);
    return take_written(text, len);
}

std::string write_json(yyjson_val *val) {
    size_t len = 0;
    char *text = yyjson_val_write(val, YYJSON_WRITE_NOFLAG, &len);
    return take_written(text, len);
}

std::string str_member(yyjson_val *obj, const char *key, const std::string &fallback) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    // Built from the stored length, so a string with an embedded NUL is kept whole.
    return yyjson_is_str(v) ? std::string(yyjson_get_str(v), yyjson_get_len(v)) : fallback;
}

double num_member(yyjson_val *obj, const char *key, double fallback) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    // Integers come back as double, exact up to 2^53.
    return yyjson_is_num(v) ? yyjson_get_num(v) : fallback;
}

std::string display_value(const std::string &json_text) {
    Doc doc = try_parse_json(json_text);
    yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
    // The JSON text "a\tb" in quotes comes back as a, a tab and b; text that does not parse is
    // returned unchanged.
    if (yyjson_is_str(root)) return std::string(yyjson_get_str(root), yyjson_get_len(root));
    return json_text;
}

}  // namespace cli
