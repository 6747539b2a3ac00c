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

// Minified text. A string that is not UTF-8 (a byte of another encoding, a
// lone surrogate a script made) is written with U+FFFD in place of each bad
// sequence, as a JavaScript host would write it: one bad text never costs
// the document.
std::string write_json(yyjson_val *val);
std::string write_json(yyjson_mut_val *val);
std::string write_json_pretty(yyjson_mut_doc *doc);

// Length of the well-formed UTF-8 sequence at text[i], 0 when there is none
// (a stray byte, a sequence cut short, an overlong form, a surrogate).
size_t utf8_sequence_length(std::string_view text, size_t i);
// Offset of the first byte that is not UTF-8, or npos.
size_t utf8_invalid_at(std::string_view text);
// The text with U+FFFD for each ill-formed part: one for an encoded
// surrogate (ED A0..BF xx, what a lone UTF-16 surrogate becomes), one for
// each maximal part of a sequence that is cut short, one for any other byte.
std::string utf8_repaired(std::string_view text);

// String member, or fallback when missing or not a string.
std::string str_member(yyjson_val *obj, const char *key, const std::string &fallback = "");
// A value as text: a string as it is, anything else as its JSON text, "" for null.
std::string text_of(yyjson_val *val);
// The JSON text of a string.
std::string quote_json(std::string_view text);

}  // namespace runner

#endif
