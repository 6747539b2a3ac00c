// JSON holders and readers shared by the run engine's units (yyjson).
#ifndef APICLIENT_RUNNER_JSON_H
#define APICLIENT_RUNNER_JSON_H

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <yyjson.h>

namespace runner {

struct DocFree {
    void operator()(yyjson_doc *d) const { yyjson_doc_free(d); }
};
struct MutDocFree {
    void operator()(yyjson_mut_doc *d) const { yyjson_mut_doc_free(d); }
};
using Doc = std::unique_ptr<yyjson_doc, DocFree>;
using MutDoc = std::unique_ptr<yyjson_mut_doc, MutDocFree>;

// Strict RFC 8259 text; null when it does not parse (error says where).
Doc parse_json(std::string_view text, std::string *error = nullptr);

// Minified text; throws std::runtime_error for text that is not UTF-8.
std::string write_json(yyjson_val *val);
std::string write_json(yyjson_mut_val *val);
std::string write_json_pretty(yyjson_mut_doc *doc);

// String member, or fallback when missing or not a string.
std::string str_member(yyjson_val *obj, const char *key, const std::string &fallback = "");
// A value as text: a string as it is, anything else as its JSON text, "" for null.
std::string text_of(yyjson_val *val);
// The JSON text of a string.
std::string quote_json(std::string_view text);

}  // namespace runner

#endif
