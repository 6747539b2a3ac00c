// What `apiclient request` shows of an exchange besides the body: the
// status line and headers (-i, -I), the request and response on standard
// error (-v), curl's --write-out text, and JSON bodies made readable.
#ifndef APICLIENT_CLI_RESPONSE_OUTPUT_H
#define APICLIENT_CLI_RESPONSE_OUTPUT_H

#include <cstdio>
#include <string>

#include <yyjson.h>

namespace cli {

// The value of the first response header of that name (any case), or "".
std::string response_header(const std::string &name);

// "HTTP <status> <reason>" and one "name: value" line per response header,
// each ending in CRLF as on the wire, then an empty line. Text from the
// server has its control bytes escaped when out is a terminal.
std::string response_head(std::FILE *out);

// A header value as -v shows it: credentials (Authorization, Cookie,
// Set-Cookie, API keys and tokens) as ***, keeping an Authorization's scheme
// and a cookie's name.
std::string masked_header_value(const std::string &name, const std::string &value);

// -v: the request head as libcurl sent it ("> " lines, credentials masked),
// "" when none was recorded.
std::string verbose_request_as_sent();
// libcurl's result code of the last transfer (0 when it completed).
int transfer_curl_code();
// -v: the response ("< " lines: status line and headers, credentials masked).
std::string verbose_response();

// curl's --write-out: %{variable} replaced (http_code, response_code,
// time_total, time_namelookup, time_connect, time_appconnect,
// time_starttransfer, size_download, url_effective, content_type, method,
// num_headers, exitcode), %header{name}, %% and the escapes \n \r \t \\.
// An unknown variable is left out with a warning, as curl does.
std::string write_out(const std::string &format, const std::string &method, const std::string &url, int exit_code);

// --pretty: which of indenting and colouring a JSON body gets.
struct Pretty {
    bool format = false;
    bool colors = false;
};
// The body as shown with pretty: indented and/or coloured when it is JSON;
// nullopt-like "" with ok=false when it is not JSON.
bool pretty_json(const char *body, size_t len, const Pretty &pretty, std::string &shown);

}  // namespace cli

#endif
