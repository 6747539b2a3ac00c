// Running a request's transfer and following its redirects hop by hop.
#ifndef AC_REDIRECT_H
#define AC_REDIRECT_H

#include "request.h"
#include "response.h"

namespace ac {

// A status whose Location a request that follows redirects goes on to.
bool is_followed_status(long code);

// Performs the transfer; when the request follows redirects, each redirect
// response leads to one more transfer on the same easy handle, at most
// req.max_redirects of them. Stores the response of the last hop. Fails with
// the message recorded.
Prep perform_transfer(const RequestObject &req, Transfer &transfer, ResponseCapture &response);

}  // namespace ac

#endif
