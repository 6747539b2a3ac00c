// Texts of HTTP shown to people and scripts: the reason phrases of status
// codes and URLs with the password of their user information masked. Shared
// by the run engine and its hosts.
#ifndef APICLIENT_RUNNER_HTTP_TEXT_H
#define APICLIENT_RUNNER_HTTP_TEXT_H

#include <string>

namespace runner {

// "OK" for 200, "Not Found" for 404 (the phrases newman gives scripts); ""
// for a code without a known phrase.
const char *reason_phrase(int code);

// The URL with the password of its user information shown as "***"
// ("http://u:***@host/"); any other URL as it is.
std::string mask_url_password(const std::string &url);

}  // namespace runner

#endif
