// Request authentication: what the request object's "auth" adds to a
// transfer (header lines, libcurl credentials, the API key in the query).
#ifndef AC_AUTH_H
#define AC_AUTH_H

#include <yyjson.h>

#include "request.h"

namespace ac {

// Applies the auth object to the transfer's headers, options and URL.
Prep apply_auth(yyjson_val *auth, Transfer &transfer);

}  // namespace ac

#endif
