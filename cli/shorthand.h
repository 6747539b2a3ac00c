// httpie's request items after the URL: name=value (a JSON string member),
// name:=json (a raw JSON member), Name:value (a header), name==value (a
// query parameter).
#ifndef APICLIENT_CLI_SHORTHAND_H
#define APICLIENT_CLI_SHORTHAND_H

#include <string>
#include <utility>
#include <vector>

namespace cli {

struct ShorthandItem {
    enum Kind { string_member, json_member, header, query } kind;
    std::string name;
    std::string value;
};

// Whether arg is a request item (and not a URL such as http://host:8080/).
bool is_shorthand_item(const std::string &arg);
// The item, or Failure(kExitUsage) naming an argument that is none.
ShorthandItem parse_shorthand_item(const std::string &arg);

// Percent-encoding for a query component: everything but RFC 3986's
// unreserved characters as %XX.
std::string percent_encode(const std::string &text);

}  // namespace cli

#endif
