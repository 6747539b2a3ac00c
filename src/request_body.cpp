// Request bodies: the Content-Type each body type implies and the body handed
// to libcurl.
#include <cstring>

#include <strings.h>

#include "request.h"

namespace ac {

const char *implied_content_type(const char *body_type) {
    if (strcasecmp(body_type, "json") == 0) return "Content-Type: application/json";
    if (strcasecmp(body_type, "form") == 0) return "Content-Type: application/x-www-form-urlencoded";
    return nullptr;
}

// libcurl reads the body from the request object's substituted copy, which
// outlives the transfer.
void set_body(Transfer &transfer, const char *body) {
    transfer.set(CURLOPT_POSTFIELDS, body);
    transfer.set(CURLOPT_POSTFIELDSIZE, static_cast<long>(std::strlen(body)));
}

}  // namespace ac
