// Request authentication: what the request object's "auth" adds to a
// transfer (header lines, libcurl credentials, the API key in the query).
#ifndef AC_AUTH_H
#define AC_AUTH_H

#include <yyjson.h>

#include "request.h"

namespace ac {

// Applies the request object's auth to the transfer's headers, options and
// URL, and records in transfer.credentials what must stay with the origin.
// An unknown kind fails the request.
Prep apply_auth(const RequestObject &req, Transfer &transfer);

}  // namespace ac

#endif
