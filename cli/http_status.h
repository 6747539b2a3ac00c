// The reason phrases of HTTP status codes, for status lines shown to people.
#ifndef APICLIENT_CLI_HTTP_STATUS_H
#define APICLIENT_CLI_HTTP_STATUS_H

#include <string>

namespace cli {

// "OK" for 200, "" for a code without a known phrase.
const char *reason_phrase(int status);
// "200 OK", or "599" for a code without a known phrase.
std::string status_text(int status);

}  // namespace cli

#endif
