// JSON of the command-line host's inputs and outputs: strict parsing with a
// message that names the input, writing that refuses text that is not
// UTF-8, and values shown to a person. The documents and lookups are the
// toolkit's (json_doc.h).
#ifndef APICLIENT_CLI_JSON_INPUT_H
#define APICLIENT_CLI_JSON_INPUT_H

#include <string>

#include "json_doc.h"

namespace cli {

// Parses text with the library's strict rules (RFC 8259, nothing else);
// throws Failure(kExitInput, "invalid JSON in <what> at byte N: <reason>").
util::Doc parse_json(const std::string &text, const std::string &what);

// Minified text of a document or value; throws Failure(kExitInput, "cannot
// write JSON (text that is not UTF-8?)") when it holds text that is not UTF-8.
std::string write_json(yyjson_mut_doc *doc);
std::string write_json(yyjson_mut_val *val);
std::string write_json(yyjson_val *val);

// A JSON value shown to a person: strings without quotes or escapes, every
// other value as its JSON text.
std::string display_value(const std::string &json_text);

}  // namespace cli

#endif
