/* Plain libcurl baselines of the request workload (see plain_curl.c). */
#ifndef BENCH_PLAIN_CURL_H
#define BENCH_PLAIN_CURL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One GET of url; 1 when it completed with status 200. Call
 * curl_global_init() first. */
int plain_get_new_handle(const char *url);
int plain_get_kept_handle(const char *url);
/* Bytes of the last body received. */
size_t plain_body_len(void);
/* Frees the kept handle and the body buffer. */
void plain_release(void);

#ifdef __cplusplus
}
#endif

#endif
