// JSON in the command-line host: owners of yyjson documents, strict parsing
// with a message that names the input, writing, and member lookups.
#ifndef APICLIENT_CLI_JSON_H
#define APICLIENT_CLI_JSON_H

#include <memory>
#include <string>
#include <string_view>

#include <yyjson.h>

namespace cli {

struct DocFree {
    void operator()(yyjson_doc *d) const { yyjson_doc_free(d); }
};
struct MutDocFree {
    void operator()(yyjson_mut_doc *d) const { yyjson_mut_doc_free(d); }
};
using Doc = std::unique_ptr<yyjson_doc, DocFree>;
using MutDoc = std::unique_ptr<yyjson_mut_doc, MutDocFree>;

// Parses text with the library's strict rules (RFC 8259, nothing else);
// throws Failure(kExitInput, "invalid JSON in <what> at byte N: <reason>").
Doc parse_json(const std::string &text, const std::string &what);
// The same, returning null instead of throwing.
Doc try_parse_json(std::string_view text);

// Minified text of a mutable document or value; throws when it cannot be
// written (text that is not UTF-8).
std::string write_json(yyjson_mut_doc *doc);
std::string write_json(yyjson_mut_val *val);
std::string write_json(yyjson_val *val);

// String member of obj, or fallback when missing or not a string.
std::string str_member(yyjson_val *obj, const char *key, const std::string &fallback = "");
// Number member (integer or real) of obj, or fallback.
double num_member(yyjson_val *obj, const char *key, double fallback = 0);

// A JSON value shown to a person: strings without quotes or escapes, every
// other value as its JSON text.
std::string display_value(const std::string &json_text);

}  // namespace cli

#endif
