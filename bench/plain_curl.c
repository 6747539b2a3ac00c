/* The baselines of the request workload: plain C on libcurl doing per request
 * what the library does (the same options, so the same request on the wire;
 * the body into a doubling buffer, the header lines into a yyjson object
 * written as text, the status and the timings read back), with a new easy
 * handle per request or with one handle kept (keep-alive). */
#include "plain_curl.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <curl/curl.h>
#include <yyjson.h>

#include "apiclient_version.h"

/* The len field counts body bytes without the terminating NUL, while cap counts the room for it
   too, so len + 1 <= cap holds once something has arrived. */
struct body_buf {
    char *data;
    size_t len;
    size_t cap;
};

/* Both kinds of request share these statics, so requests must run one at a time, and
   plain_body_len() speaks of the latest one. */
static struct body_buf s_body;
static CURL *s_kept;
static char s_time_json[512];
static char s_error[CURL_ERROR_SIZE];

/* libcurl may deliver a body in several pieces. A return value other than the piece's size makes
   it abort the transfer. */
static size_t body_cb(char *data, size_t size, size_t nmemb, void *userdata) {
    struct body_buf *b = userdata;
    size_t piece = size * nmemb;
    if (b->len + piece + 1 > b->cap) {
        /* Doubling keeps the number of reallocations low. With 16,000 bytes held in 16,384, a
           piece of 1,000 needs 17,001, so the capacity becomes 32,768. */
        size_t cap = b->cap ? b->cap : 16384;
        while (cap < b->len + piece + 1) cap *= 2;
        char *grown = realloc(b->data, cap);
        /* After a failed realloc the old block is still valid and still held by b->data, so
           plain_release() can free it. */
        if (!grown) return 0;
        b->data = grown;
        b->cap = cap;
    }
    memcpy(b->data + b->len, data, piece);
    b->len += piece;
    b->data[b->len] = '\0';
    return piece;
}

/* Works in place: end must point at a writable byte, since a NUL is put there or earlier. */
static char *trim(char *s, char *end) {
    while (s < end && *s == ' ') ++s;
    while (end > s && (end[-1] == ' ' || end[-1] == '\r' || end[-1] == '\n')) --end;
    *end = '\0';
    return s;
}

static size_t header_cb(char *data, size_t size, size_t nmemb, void *userdata) {
    size_t total = size * nmemb;
    yyjson_mut_doc *doc = userdata;
    char line[4096];
    /* A line above 4,095 bytes is cut to fit the buffer, but the callback still reports the full
       size so that the transfer goes on. */
    size_t n = total < sizeof line - 1 ? total : sizeof line - 1;
    memcpy(line, data, n);
    line[n] = '\0';
    char *colon = strchr(line, ':');
    /* The status line and the blank line that ends the headers normally have no colon and are
       passed over. */
    if (!colon) return total;
    *colon = '\0';
    char *name = trim(line, colon);
    char *value = trim(colon + 1, line + n);
    for (char *p = name; *p; ++p) *p = (char)tolower((unsigned char)*p);
    /* Both strings are copied into the document because line is gone after the return. A repeated
       header name is appended as a second member. */
    yyjson_mut_obj_add(yyjson_mut_doc_get_root(doc), yyjson_mut_strcpy(doc, name), yyjson_mut_strcpy(doc, value));
    return total;
}

static int perform(CURL *h, const char *url) {
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, s_error);
    curl_easy_setopt(h, CURLOPT_URL, url);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, (struct curl_slist *)NULL);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    /* The same request on the wire: the library's User-Agent and its offer
     * of every encoding libcurl decodes. */
    curl_easy_setopt(h, CURLOPT_USERAGENT, "apiclient/" APICLIENT_VERSION_STRING);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    /* Only the length is reset; the buffer keeps its capacity, so later bodies of like size need
       no allocation. */
    s_body.len = 0;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, body_cb);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &s_body);
    yyjson_mut_doc *doc = yyjson_mut_doc_new(NULL);
    if (!doc) return 0;
    yyjson_mut_doc_set_root(doc, yyjson_mut_obj(doc));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_cb);
    /* A kept handle still holds this pointer after doc is freed below, so every call must set a
       new one before it performs. */
    curl_easy_setopt(h, CURLOPT_HEADERDATA, doc);

    CURLcode rc = curl_easy_perform(h);

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char *headers_json = yyjson_mut_write(doc, 0, NULL);
    yyjson_mut_doc_free(doc);
    free(headers_json);
    curl_off_t dns = 0, connect = 0, tls = 0, ttfb = 0, total = 0, bytes = 0;
    curl_easy_getinfo(h, CURLINFO_NAMELOOKUP_TIME_T, &dns);
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect);
    curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &tls);
    curl_easy_getinfo(h, CURLINFO_STARTTRANSFER_TIME_T, &ttfb);
    curl_easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &total);
    curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
    /* libcurl gives these times in microseconds; the division drops the fraction, so 1,999 becomes
       1 ms. */
    snprintf(s_time_json, sizeof s_time_json,
             "{\"dns_ms\":%lld,\"connect_ms\":%lld,\"tls_ms\":%lld,\"ttfb_ms\":%lld,\"total_ms\":%lld,\"bytes\":%lld}",
             (long long)(dns / 1000), (long long)(connect / 1000), (long long)(tls / 1000),
             (long long)(ttfb / 1000), (long long)(total / 1000), (long long)bytes);
    return rc == CURLE_OK && status == 200;
}

/* Connections belong to the handle's own cache, so the cleanup closes this one and the next call
   has to connect again. */
int plain_get_new_handle(const char *url) {
    CURL *h = curl_easy_init();
    if (!h) return 0;
    int ok = perform(h, url);
    curl_easy_cleanup(h);
    return ok;
}

/* The handle is made on first use and lives until plain_release(), which lets libcurl reuse an
   open connection. */
int plain_get_kept_handle(const char *url) {
    if (!s_kept) s_kept = curl_easy_init();
    if (!s_kept) return 0;
    return perform(s_kept, url);
}

size_t plain_body_len(void) { return s_body.len; }

/* Resetting the pointers and sizes lets a second call do nothing and a later request start afresh.
   The benchmark calls it before curl_global_cleanup(). */
void plain_release(void) {
    if (s_kept) curl_easy_cleanup(s_kept);
    s_kept = NULL;
    free(s_body.data);
    s_body.data = NULL;
    s_body.len = s_body.cap = 0;
}
