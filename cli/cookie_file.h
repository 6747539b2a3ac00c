// Cookie files in the Netscape format that curl reads with -b FILE and
// writes with -c: which of their cookies a URL is sent.
#ifndef APICLIENT_CLI_COOKIE_FILE_H
#define APICLIENT_CLI_COOKIE_FILE_H

#include <cstdint>
#include <string>

namespace cli {

// "name=value; name2=value2" of the cookies in text (one per line: domain,
// include-subdomains TRUE/FALSE, path, secure TRUE/FALSE, expiry in seconds
// since 1970 or 0 for a session cookie, name, value; tab-separated; '#'
// comments, "#HttpOnly_" before a domain) that url gets at time now: the
// host is the domain (or below it when subdomains are included; an IP
// address matches only itself), the path
// starts with the cookie's path, secure cookies go over https only, expired
// ones not at all.
std::string cookies_for_url(const std::string &text, const std::string &url, int64_t now);

// The cookie file curl writes with -c, for the library's cookie store as
// api_cookies_json() lists it (cookies_json); the newest cookie first, as
// curl orders them.
std::string cookie_jar_text(const std::string &cookies_json);

}  // namespace cli

#endif
