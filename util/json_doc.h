// JSON documents of the hosts (yyjson): their owners, strict parsing,
// writing, and member lookups.
#ifndef APICLIENT_UTIL_JSON_DOC_H
#define APICLIENT_UTIL_JSON_DOC_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <yyjson.h>

namespace util {

struct DocFree {
    void operator()(yyjson_doc *d) const { yyjson_doc_free(d); }
};
struct MutDocFree {
    void operator()(yyjson_mut_doc *d) const { yyjson_mut_doc_free(d); }
};
using Doc = std::unique_ptr<yyjson_doc, DocFree>;
using MutDoc = std::unique_ptr<yyjson_mut_doc, MutDocFree>;

// A new document whose root is an empty object (an empty array); throws
// std::bad_alloc when it cannot be made.
MutDoc new_object_doc();
MutDoc new_array_doc();

// Strict RFC 8259 text; null when it does not parse (error says where:
// "at byte N: <reason>").
Doc parse_json(std::string_view text, std::string *error = nullptr);

// Minified text. A string that is not UTF-8 (a byte of another encoding, a
// lone surrogate a script made) is written with U+FFFD in place of each bad
// sequence, as a JavaScript host would write it: one bad text never costs
// the document.
std::string write_json(yyjson_val *val);
std::string write_json(yyjson_mut_val *val);
std::string write_json(yyjson_mut_doc *doc);
std::string write_json_pretty(yyjson_mut_doc *doc);
std::string write_json_pretty(yyjson_mut_val *val);
// The same without the repair: nullopt when a string is not UTF-8.
std::optional<std::string> write_json_exact(yyjson_val *val);
std::optional<std::string> write_json_exact(yyjson_mut_val *val);
std::optional<std::string> write_json_exact(yyjson_mut_doc *doc);

// Adds obj[key] = text, both copied into the document (a key made at run
// time may go out of scope before the document is written).
void add_string(yyjson_mut_doc *doc, yyjson_mut_val *obj, std::string_view key, std::string_view text);

// String member, or fallback when missing or not a string.
std::string str_member(yyjson_val *obj, const char *key, const std::string &fallback = "");
// Number member (integer or real), or fallback when missing or not a number.
double num_member(yyjson_val *obj, const char *key, double fallback = 0);
// A value as text: a string as it is, anything else as its JSON text, "" for null.
std::string text_of(yyjson_val *val);
// The JSON text of a string.
std::string quote_json(std::string_view text);

}  // namespace util

#endif
