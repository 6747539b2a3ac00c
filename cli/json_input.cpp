// JSON reading and writing of the command-line host, with its failures.
#include "json_input.h"

#include <optional>

#include "failure.h"

namespace cli {

// Turns the empty results of the util JSON calls into a Failure with kExitInput, so a caller gets
// a document or text, or an exception; parsing puts the input's name before the error, and the
// write_json overloads share one check.
util::Doc parse_json(const std::string &text, const std::string &what) {
    std::string error;
    util::Doc doc = util::parse_json(text, &error);
    if (!doc) throw Failure(kExitInput, "invalid JSON in " + what + " " + error);
    return doc;
}

namespace {

std::string checked(std::optional<std::string> text) {
    if (!text) throw Failure(kExitInput, "cannot write JSON (text that is not UTF-8?)");
    return std::move(*text);
}

}  // namespace

std::string write_json(yyjson_mut_doc *doc) { return checked(util::write_json_exact(doc)); }

std::string write_json(yyjson_mut_val *val) { return checked(util::write_json_exact(val)); }

std::string write_json(yyjson_val *val) { return checked(util::write_json_exact(val)); }

std::string display_value(const std::string &json_text) {
    util::Doc doc = util::parse_json(json_text);
    yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
    // yyjson_is_str is false for null, so text that does not parse comes back unchanged, as
    // numbers and objects do.
    if (yyjson_is_str(root)) return std::string(yyjson_get_str(root), yyjson_get_len(root));
    return json_text;
}

}  // namespace cli
