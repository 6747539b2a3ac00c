// The libcurl share object of the library: the cookie store of requests with
// "cookies": 1, and the connections, DNS and TLS session caches of requests
// with "keep_alive": 1.
#ifndef AC_SHARE_H
#define AC_SHARE_H

#include "request.h"

namespace ac {

// Joins the transfer's easy handle to the share when the request asks for
// cookies or kept connections (the share is made on first use), and keeps
// it from whatever it did not ask for.
Prep join_share(const RequestObject &req, Transfer &transfer);

// Runs one transfer of the easy handle: a handle on the share through the
// library's one multi handle, which is kept from request to request (so no
// request pays for making one), any other as curl_easy_perform does.
CURLcode run_easy(Transfer &transfer);

// Drops the share with its cookies and connections, and the multi handle
// (api_cleanup).
void drop_share();

}  // namespace ac

#endif
