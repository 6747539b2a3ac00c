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

// httpie's URLs without a scheme that hold a ':' of their own: host:port
// ("127.0.0.1:8080/x", "example.com:80") and the localhost shorthand
// (":8080/x", ":/x"); they are a URL where a URL is due, never a header.
bool is_schemeless_url(const std::string &arg);

// httpie's localhost shorthand: ":8080/x" is http://localhost:8080/x, ":/x"
// http://localhost/x; anything else as it is.
std::string localhost_shorthand(const std::string &arg);
// The item, or Failure(kExitUsage) naming an argument that is none.
ShorthandItem parse_shorthand_item(const std::string &arg);

// Percent-encoding for a query component: everything but RFC 3986's
// unreserved characters as %XX.
std::string percent_encode(const std::string &text);

}  // namespace cli

#endif
