// Status lines shown to people: the code and its reason phrase.
#ifndef APICLIENT_CLI_HTTP_STATUS_H
#define APICLIENT_CLI_HTTP_STATUS_H

#include <string>

#include "http_text.h"

namespace cli {

// "OK" for 200, "" for a code without a known phrase.
using runner::reason_phrase;
// "200 OK", or "599" for a code without a known phrase.
std::string status_text(int status);

}  // namespace cli

#endif
