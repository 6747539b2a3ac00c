// Response capture: the body and header callbacks, the headers document of
// the last response and its timing.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "alloc.h"
#include "apiclient.h"
#include "json.h"
#include "request.h"
#include "response.h"
#include "text.h"

namespace ac {

namespace {

constexpr size_t kBodyInitialCap = 16384;
constexpr size_t kHeaderLineSize = 4096;

size_t write_body_cb(char *data, size_t size, size_t nmemb, void *) {
    if (nmemb != 0 && size > SIZE_MAX / nmemb) return 0;
    size_t piece = size * nmemb;
    if (piece == 0) return 0;
    if (g_response_body_len > SIZE_MAX - 1 - piece) return 0;
    size_t needed = g_response_body_len + piece + 1;
    if (needed > g_response_body_cap) {
        size_t cap = g_response_body_cap ? g_response_body_cap : kBodyInitialCap;
        while (cap < needed) {
            if (cap > SIZE_MAX / 2) return 0;
            cap *= 2;
        }
        char *grown = static_cast<char *>(mem_realloc(g_response_body, cap));
        if (!grown) return 0;
        g_response_body = grown;
        g_response_body_cap = cap;
    }
    std::memcpy(g_response_body + g_response_body_len, data, piece);
    g_response_body_len += piece;
    g_response_body[g_response_body_len] = '\0';
    return piece;
}

// Copies text into the capture document as a string value. Text that is not
// valid UTF-8 is read as ISO-8859-1, one character per byte, so that one odd
// header does not cost the others.
yyjson_mut_val *capture_string(yyjson_mut_doc *doc, const char *text) {
    size_t len = std::strlen(text);
    if (utf8_valid(text, len)) return yyjson_mut_strncpy(doc, text, len);
    char utf8[2 * kHeaderLineSize + 1];
    size_t n = latin1_to_utf8(utf8, text, len);
    return yyjson_mut_strncpy(doc, utf8, n);
}

size_t write_header_cb(char *data, size_t size, size_t nmemb, void *userdata) {
    size_t total = size * nmemb;
    auto *ctx = static_cast<ResponseCapture *>(userdata);
    if (!ctx || total <= 1) return total;

    char line[kHeaderLineSize];
    copy_cut_n(line, sizeof line, data, total);
    size_t len = std::strlen(line);
    while (len > 0 && (line[len - 1] == '\r' || line[len - 1] == '\n')) line[--len] = '\0';

    // A status line starts a response of its own (a redirect hop, an interim
    // 1xx response, the final one): the headers JSON describes the last.
    if (std::strncmp(line, "HTTP/", 5) == 0) {
        if (yyjson_mut_is_obj(ctx->root)) yyjson_mut_obj_clear(ctx->root);
        return total;
    }
    char *colon = std::strchr(line, ':');
    if (!colon) return total;
    *colon = '\0';

    char *name = line;
    while (*name == ' ') ++name;
    char *name_end = name + std::strlen(name);
    while (name_end > name && name_end[-1] == ' ') --name_end;
    *name_end = '\0';

    char *value = colon + 1;
    while (*value == ' ') ++value;
    char *value_end = value + std::strlen(value);
    while (value_end > value && value_end[-1] == ' ') --value_end;
    *value_end = '\0';

    for (char *p = name; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));

    if (!ctx->doc) return total;
    yyjson_mut_val *key = capture_string(ctx->doc, name);
    yyjson_mut_val *val = key ? capture_string(ctx->doc, value) : nullptr;
    if (!key || !val || !yyjson_mut_is_obj(ctx->root)) return total;
    yyjson_mut_obj_add(ctx->root, key, val);
    return total;
}

// The phase times are those of the last hop, as libcurl gives them when it
// follows redirects itself; the total covers every hop.
void store_time_json(CURL *easy, curl_off_t earlier_hops_us) {
    curl_off_t dns = 0, connect = 0, tls = 0, ttfb = 0, total = 0, bytes = 0;
    curl_easy_getinfo(easy, CURLINFO_NAMELOOKUP_TIME_T, &dns);
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect);
    curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &tls);
    curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME_T, &ttfb);
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total);
    total += earlier_hops_us;
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
    std::snprintf(g_response_time_json, sizeof g_response_time_json,
                  "{\"dns_ms\":%lld,\"connect_ms\":%lld,\"tls_ms\":%lld,\"ttfb_ms\":%lld,\"total_ms\":%lld,"
                  "\"bytes\":%lld}",
                  static_cast<long long>(dns / 1000), static_cast<long long>(connect / 1000),
                  static_cast<long long>(tls / 1000), static_cast<long long>(ttfb / 1000),
                  static_cast<long long>(total / 1000), static_cast<long long>(bytes));
}

}  // namespace

void clear_response() {
    if (g_response_body) {
        g_response_body[0] = '\0';
        g_response_body_len = 0;
    }
    if (g_response_headers_json) {
        mem_free(g_response_headers_json);
        g_response_headers_json = nullptr;
    }
    g_response_status = 0;
    std::strcpy(g_response_time_json, "{}");
}

void free_response() {
    clear_response();
    mem_free(g_response_body);
    g_response_body = nullptr;
    g_response_body_len = 0;
    g_response_body_cap = 0;
}

ResponseCapture::~ResponseCapture() { yyjson_mut_doc_free(doc); }

bool ResponseCapture::attach(CURL *easy) {
    if (!g_response_body) {
        g_response_body = static_cast<char *>(mem_alloc(kBodyInitialCap));
        if (!g_response_body) {
            ac_set_error("api_request: out of memory");
            return false;
        }
        g_response_body_cap = kBodyInitialCap;
    }
    g_response_body[0] = '\0';
    g_response_body_len = 0;
    doc = yyjson_mut_doc_new(json_alc());
    if (doc) {
        root = yyjson_mut_obj(doc);
        if (root) yyjson_mut_doc_set_root(doc, root);
    }
    return Transfer::check_option(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_body_cb)) == Prep::ok &&
           Transfer::check_option(curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void *>(nullptr))) == Prep::ok &&
           Transfer::check_option(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, write_header_cb)) == Prep::ok &&
           Transfer::check_option(curl_easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<void *>(this))) == Prep::ok;
}

void ResponseCapture::store(CURL *easy) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    g_response_status = static_cast<int>(status);

    MemPtr text;
    if (doc && root) text = json_write(doc, YYJSON_WRITE_NOFLAG, nullptr);
    yyjson_mut_doc_free(doc);
    doc = nullptr;
    root = nullptr;
    g_response_headers_json = text ? text.release() : mem_strdup("{}");

    store_time_json(easy, earlier_hops_us);
}

void ResponseCapture::next_hop(CURL *easy) {
    curl_off_t total = 0;
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total);
    earlier_hops_us += total;
    if (g_response_body) g_response_body[0] = '\0';
    g_response_body_len = 0;
    if (yyjson_mut_is_obj(root)) yyjson_mut_obj_clear(root);
}

}  // namespace ac
