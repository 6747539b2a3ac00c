// The request URL as it is sent: a default scheme, percent-encoding of the
// bytes that may not go on the wire as they are, and the user information
// taken out of the authority.
#ifndef AC_URL_H
#define AC_URL_H

#include "alloc.h"
#include "request.h"

namespace ac {

// A heap string that is overwritten with zeros before it is freed.
struct SecretDeleter {
    void operator()(char *p) const;
};
using SecretPtr = std::unique_ptr<char, SecretDeleter>;

struct NormalisedUrl {
    MemPtr url;
    Url parsed;          // libcurl's parse of url, when url is the text as written
    SecretPtr user;      // decoded user name from the URL, or empty
    SecretPtr password;  // decoded password from the URL, or empty
};

// Normalises text: a URL without "scheme://" gets "http://"; spaces, control
// bytes and bytes above 0x7F after the authority become %XX (upper-case hex;
// a space is %20, never "+"), and existing %XX escapes stay; libcurl's URL
// parser then checks the whole and normalises it as libcurl sends it.
// Failures: "api_request: invalid URL: <libcurl's reason>", or out of memory.
Prep normalise_url(const char *text, NormalisedUrl &out);

}  // namespace ac

#endif
