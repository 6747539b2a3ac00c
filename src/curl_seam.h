// libcurl's allocations through the allocation seam (test builds only,
// where APICLIENT_TEST_HOOKS is defined): api_init hands these functions to
// curl_global_init_mem, so that a failing Nth allocation can land inside
// libcurl as well as inside the library.
#ifndef AC_CURL_SEAM_H
#define AC_CURL_SEAM_H

#include <curl/curl.h>

namespace ac {

// curl_global_init_mem(flags, ...) with seam-backed memory functions.
CURLcode curl_global_init_seam(long flags);

}  // namespace ac

#endif
