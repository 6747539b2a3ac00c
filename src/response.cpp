// Response capture: the body and header callbacks, the headers document of
// the last response and its timing.
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "alloc.h"
#include "apiclient.h"
#include "json.h"
#include "redirect.h"
#include "request.h"
#include "response.h"
#include "text.h"

namespace ac {

namespace {

constexpr size_t kBodyInitialCap = 16384;
constexpr size_t kHeaderLineSize = 4096;
constexpr size_t kRequestHeadMax = 1 << 20;

// The description of the last exchange (api_response_info_json()); it holds
// the request head with its credentials, so it is wiped before it is freed.
char *g_info_json = nullptr;

// What the description of the last exchange is made of, kept from the end of
// the transfer until it is first asked for: a host that never asks (a
// collection run) has none written. The request head is wiped with it.
struct PendingInfo {
    yyjson_mut_doc *doc = nullptr;  // holds lines and status_line
    yyjson_mut_val *lines = nullptr;
    yyjson_mut_val *status_line = nullptr;
    MemPtr request_head;
    MemPtr url;
    char ip[64] = "";
    long port = 0;
    int redirects = 0;
    CURLcode rc = CURLE_OK;
};
PendingInfo g_pending_info;
// The reason phrase of the last response's status line, or nullptr.
char *g_reason = nullptr;

size_t write_body_cb(char *data, size_t size, size_t nmemb, void *userdata) {
    if (nmemb != 0 && size > SIZE_MAX / nmemb) return 0;
    size_t piece = size * nmemb;
    if (piece == 0) return 0;
    return static_cast<ResponseCapture *>(userdata)->take(data, piece) ? piece : 0;
}

// Copies len bytes into the capture document as a string value. Text that
// is not valid UTF-8 is read as ISO-8859-1, one character per byte, so that
// one odd header does not cost the others.
yyjson_mut_val *capture_string(yyjson_mut_doc *doc, const char *text, size_t len) {
    if (utf8_valid(text, len)) return yyjson_mut_strncpy(doc, text, len);
    if (len > kHeaderLineSize) {
        MemPtr utf8(static_cast<char *>(mem_alloc(2 * len + 1)));
        if (!utf8) return nullptr;
        size_t n = latin1_to_utf8(utf8.get(), text, len);
        return yyjson_mut_strncpy(doc, utf8.get(), n);
    }
    char utf8[2 * kHeaderLineSize + 1];
    size_t n = latin1_to_utf8(utf8, text, len);
    return yyjson_mut_strncpy(doc, utf8, n);
}

// [begin, end) without the spaces around it.
void trim_spaces(const char *&begin, const char *&end) {
    while (begin < end && *begin == ' ') ++begin;
    while (end > begin && end[-1] == ' ') --end;
}

// One header line, read where libcurl holds it: cut to the line size (at a
// character boundary) and at a NUL byte, its line end dropped.
size_t write_header_cb(char *data, size_t size, size_t nmemb, void *userdata) {
    size_t total = size * nmemb;
    auto *ctx = static_cast<ResponseCapture *>(userdata);
    if (!ctx || total <= 1) return total;

    size_t len = utf8_cut_len(data, total, kHeaderLineSize - 1);
    if (const void *nul = std::memchr(data, '\0', len)) len = static_cast<size_t>(static_cast<const char *>(nul) - data);
    while (len > 0 && (data[len - 1] == '\r' || data[len - 1] == '\n')) --len;

    // A status line starts a response of its own (a redirect hop, an interim
    // 1xx response, the final one): the headers JSON describes the last.
    if (len >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        if (yyjson_mut_is_obj(ctx->root)) yyjson_mut_obj_clear(ctx->root);
        if (yyjson_mut_is_arr(ctx->lines)) yyjson_mut_arr_clear(ctx->lines);
        if (ctx->doc) ctx->status_line = capture_string(ctx->doc, data, len);
        return total;
    }
    const char *colon = static_cast<const char *>(std::memchr(data, ':', len));
    if (!colon) return total;
    const char *name = data, *name_end = colon;
    const char *value = colon + 1, *value_end = data + len;
    trim_spaces(name, name_end);
    trim_spaces(value, value_end);

    char lower[kHeaderLineSize];
    size_t name_len = static_cast<size_t>(name_end - name);
    for (size_t i = 0; i < name_len; ++i)
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));

    if (!ctx->doc) return total;
    yyjson_mut_val *key = capture_string(ctx->doc, lower, name_len);
    yyjson_mut_val *val = key ? capture_string(ctx->doc, value, static_cast<size_t>(value_end - value)) : nullptr;
    if (!key || !val || !yyjson_mut_is_obj(ctx->root)) return total;
    yyjson_mut_obj_add(ctx->root, key, val);
    // The same line with its name as received, for api_response_info_json().
    yyjson_mut_val *pair = yyjson_mut_is_arr(ctx->lines) ? yyjson_mut_arr(ctx->doc) : nullptr;
    yyjson_mut_val *as_received = pair ? capture_string(ctx->doc, name, name_len) : nullptr;
    yyjson_mut_val *value_copy = as_received ? yyjson_mut_val_mut_copy(ctx->doc, val) : nullptr;
    if (value_copy && yyjson_mut_arr_append(pair, as_received) && yyjson_mut_arr_append(pair, value_copy))
        yyjson_mut_arr_append(ctx->lines, pair);
    return total;
}

// The request head as it goes out. One transfer can send several (an
// authentication's second round): a head that follows a complete one
// replaces it.
int debug_cb(CURL *, curl_infotype type, char *data, size_t size, void *userdata) {
    auto *ctx = static_cast<ResponseCapture *>(userdata);
    if (type != CURLINFO_HEADER_OUT || !ctx || size == 0) return 0;
    const char *old = ctx->request_head.get();
    size_t old_len = old ? std::strlen(old) : 0;
    if (old_len >= 4 && std::memcmp(old + old_len - 4, "\r\n\r\n", 4) == 0) old_len = 0;
    if (size > kRequestHeadMax || old_len > kRequestHeadMax - size) return 0;
    char *joined = static_cast<char *>(mem_alloc(old_len + size + 1));
    if (!joined) return 0;
    if (old_len) std::memcpy(joined, old, old_len);
    std::memcpy(joined + old_len, data, size);
    joined[old_len + size] = '\0';
    // A NUL byte cannot be sent in a head; the text ends at one all the same.
    ctx->request_head.reset(joined);
    return 0;
}

// Appends ,"key":number (or {"key":number for the first).
char *put_member(char *at, const char *end, const char *key, curl_off_t value) {
    char separator = at == g_response_time_json ? '{' : ',';
    *at++ = separator;
    *at++ = '"';
    size_t klen = std::strlen(key);
    std::memcpy(at, key, klen);
    at += klen;
    *at++ = '"';
    *at++ = ':';
    return std::to_chars(at, const_cast<char *>(end), static_cast<long long>(value)).ptr;
}

// The part of a status line "HTTP/<version> <code> <reason>" after the
// first (field 1) or the second space (field 2), or the version (field 0).
yyjson_mut_val *status_field(yyjson_mut_doc *doc, yyjson_mut_val *line, int field) {
    const char *text = yyjson_mut_get_str(line);
    size_t len = yyjson_mut_get_len(line);
    if (!text || len < 5) return yyjson_mut_str(doc, "");
    const char *end = text + len;
    const char *space = static_cast<const char *>(std::memchr(text, ' ', len));
    if (field == 0) return yyjson_mut_strncpy(doc, text + 5, static_cast<size_t>((space ? space : end) - text - 5));
    const char *second = space ? static_cast<const char *>(std::memchr(space + 1, ' ', static_cast<size_t>(end - space - 1))) : nullptr;
    if (!second) return yyjson_mut_str(doc, "");
    return yyjson_mut_strncpy(doc, second + 1, static_cast<size_t>(end - second - 1));
}

void wipe_text(char *text) {
    volatile char *p = text;
    while (*p) *p++ = '\0';
}

// Keeps the reason phrase of a status line (the text after its second
// space), as the description's "reason" gives it.
void keep_reason(yyjson_mut_val *status_line) {
    mem_free(g_reason);
    g_reason = nullptr;
    const char *text = yyjson_mut_get_str(status_line);
    size_t len = yyjson_mut_get_len(status_line);
    if (!text || len < 5) return;
    const char *end = text + len;
    const char *space = static_cast<const char *>(std::memchr(text, ' ', len));
    const char *second =
        space ? static_cast<const char *>(std::memchr(space + 1, ' ', static_cast<size_t>(end - space - 1))) : nullptr;
    if (!second) return;
    size_t n = static_cast<size_t>(end - second - 1);
    g_reason = static_cast<char *>(mem_alloc(n + 1));
    if (!g_reason) return;  // read as none
    std::memcpy(g_reason, second + 1, n);
    g_reason[n] = '\0';
}

void drop_pending_info() {
    if (!g_pending_info.doc) return;
    if (g_pending_info.request_head) wipe_text(g_pending_info.request_head.get());
    yyjson_mut_doc_free(g_pending_info.doc);
    g_pending_info = PendingInfo{};
}

void free_info() {
    mem_free(g_reason);
    g_reason = nullptr;
    drop_pending_info();
    if (!g_info_json) return;
    wipe_text(g_info_json);
    mem_free(g_info_json);
    g_info_json = nullptr;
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
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    // Thirteen members of at most 38 bytes each (a 19-digit number) fit the
    // buffer.
    static_assert(sizeof g_response_time_json >= 13 * 38 + 2, "the timing members fit");
    char *at = g_response_time_json;
    const char *end = g_response_time_json + sizeof g_response_time_json;
    at = put_member(at, end, "dns_ms", dns / 1000);
    at = put_member(at, end, "connect_ms", connect / 1000);
    at = put_member(at, end, "tls_ms", tls / 1000);
    at = put_member(at, end, "ttfb_ms", ttfb / 1000);
    at = put_member(at, end, "total_ms", total / 1000);
    at = put_member(at, end, "bytes", bytes);
    at = put_member(at, end, "dns_us", dns);
    at = put_member(at, end, "connect_us", connect);
    at = put_member(at, end, "tls_us", tls);
    at = put_member(at, end, "pretransfer_us", pretransfer);
    at = put_member(at, end, "ttfb_us", ttfb);
    at = put_member(at, end, "redirect_us", earlier_hops_us);
    at = put_member(at, end, "total_us", total);
    *at++ = '}';
    *at = '\0';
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
    free_info();
}

namespace {
MemPtr info_text(yyjson_mut_doc *doc, yyjson_mut_val *lines, yyjson_mut_val *status_line, const char *request_head,
                 const char *url, const char *ip, long port, int redirects, CURLcode rc);
}  // namespace

const char *response_info_json() {
    if (g_pending_info.doc) {
        PendingInfo &p = g_pending_info;
        MemPtr text = info_text(p.doc, p.lines, p.status_line, p.request_head.get(), p.url.get(), p.ip, p.port,
                                p.redirects, p.rc);
        drop_pending_info();
        g_info_json = text.release();
    }
    return g_info_json ? g_info_json : "{}";
}

const char *response_reason() { return g_reason ? g_reason : ""; }

void free_response() {
    clear_response();
    mem_free(g_response_body);
    g_response_body = nullptr;
    g_response_body_len = 0;
    g_response_body_cap = 0;
}

ResponseCapture::~ResponseCapture() { yyjson_mut_doc_free(doc); }

// The body buffer grows by doubling, to at most the bound and its NUL.
bool ResponseCapture::append(const char *data, size_t len) {
    if (g_response_body_len > SIZE_MAX - 1 - len) return false;
    size_t needed = g_response_body_len + len + 1;
    if (needed > g_response_body_cap) {
        size_t cap = g_response_body_cap ? g_response_body_cap : kBodyInitialCap;
        while (cap < needed) {
            if (cap > SIZE_MAX / 2) return false;
            cap *= 2;
        }
        if (limit != 0 && limit < SIZE_MAX && cap > limit + 1) cap = needed > limit + 1 ? needed : limit + 1;
        char *grown = static_cast<char *>(mem_realloc(g_response_body, cap));
        if (!grown) return false;
        g_response_body = grown;
        g_response_body_cap = cap;
    }
    std::memcpy(g_response_body + g_response_body_len, data, len);
    g_response_body_len += len;
    g_response_body[g_response_body_len] = '\0';
    return true;
}

// The bound counts decoded bytes as libcurl hands them over, so stopping
// here also stops the decoding of a compressed body.
bool ResponseCapture::take(const char *data, size_t len) {
    if (limit != 0 && len > limit - received_) {
        over_limit_ = true;
        return false;
    }
    if (sink_ == Sink::undecided && limit != 0 && announced_too_large()) {
        over_limit_ = true;
        return false;
    }
    received_ += len;
    if (sink_ == Sink::undecided) {
        sink_ = Sink::buffer;
        if (writer) {
            // libcurl names the redirect URL only once the hop is done; the
            // Location header that it takes it from is here already.
            long code = 0;
            curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
            bool location = yyjson_mut_is_obj(root) && yyjson_mut_obj_get(root, "location");
            if (!(follows_redirects && is_followed_status(code) && location)) {
                sink_ = Sink::writer;
                store_head();
            }
        }
    }
    if (sink_ == Sink::buffer) return append(data, len);
    if (writer(data, len, writer_data) == len) return true;
    writer_stopped_ = true;
    return false;
}

// A body sent as it is whose Content-Length passes the bound fails before
// its first byte is taken (a coded one is judged by its decoded bytes).
bool ResponseCapture::announced_too_large() const {
    curl_off_t length = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length < 0 || static_cast<uint64_t>(length) <= limit) return false;
    return !(yyjson_mut_is_obj(root) && yyjson_mut_obj_get(root, "content-encoding"));
}

namespace {
MemPtr info_text(yyjson_mut_doc *doc, yyjson_mut_val *lines, yyjson_mut_val *status_line, const char *request_head,
                 CURL *easy, int redirects, CURLcode rc);
}  // namespace

// The writer may read the status, headers and description of the response it
// gets.
void ResponseCapture::store_head() {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    g_response_status = static_cast<int>(status);
    MemPtr text;
    if (doc && root) text = json_write(doc, YYJSON_WRITE_NOFLAG, nullptr);
    mem_free(g_response_headers_json);
    g_response_headers_json = text ? text.release() : nullptr;
    free_info();
    if (doc) g_info_json = info_text(doc, lines, status_line, request_head.get(), easy_, hops_, CURLE_OK).release();
    keep_reason(status_line);
}

bool ResponseCapture::record_stop() {
    if (over_limit_)
        ac_set_error("api_request: response larger than %zu bytes", limit);
    else if (writer_stopped_)
        ac_set_error("api_request: the body writer stopped the transfer");
    return over_limit_ || writer_stopped_;
}

bool ResponseCapture::hand_over_held() {
    if (!writer) return true;
    bool ok = true;
    if (sink_ == Sink::buffer && g_response_body_len > 0 &&
        writer(g_response_body, g_response_body_len, writer_data) != g_response_body_len) {
        writer_stopped_ = true;
        record_stop();
        ok = false;
    }
    if (g_response_body) g_response_body[0] = '\0';
    g_response_body_len = 0;
    return ok;
}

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
        lines = yyjson_mut_arr(doc);
    }
    easy_ = easy;
    return Transfer::check_option(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_body_cb)) == Prep::ok &&
           Transfer::check_option(curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void *>(this))) == Prep::ok &&
           Transfer::check_option(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, write_header_cb)) == Prep::ok &&
           Transfer::check_option(curl_easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<void *>(this))) == Prep::ok;
}

bool ResponseCapture::record_request_head(CURL *easy) {
    return Transfer::check_option(curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, debug_cb)) == Prep::ok &&
           Transfer::check_option(curl_easy_setopt(easy, CURLOPT_DEBUGDATA, static_cast<void *>(this))) == Prep::ok &&
           Transfer::check_option(curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L)) == Prep::ok;
}

namespace {

// {"http_version","reason","status_line","headers","url","redirects",
// "remote_ip","remote_port","request_head","curl_code"} of the exchange;
// nullptr when it cannot be written. The lines and the status line become
// members of the description.
MemPtr info_text(yyjson_mut_doc *doc, yyjson_mut_val *lines, yyjson_mut_val *status_line, const char *request_head,
                 const char *url, const char *ip, long port, int redirects, CURLcode rc) {
    yyjson_mut_val *info = yyjson_mut_obj(doc);
    if (!info) return nullptr;
    if (!status_line) status_line = yyjson_mut_str(doc, "");
    if (!lines) lines = yyjson_mut_arr(doc);
    if (!status_line || !lines) return nullptr;
    bool ok = yyjson_mut_obj_add_val(doc, info, "http_version", status_field(doc, status_line, 0)) &&
              yyjson_mut_obj_add_val(doc, info, "reason", status_field(doc, status_line, 2)) &&
              yyjson_mut_obj_add_val(doc, info, "status_line", status_line) &&
              yyjson_mut_obj_add_val(doc, info, "headers", lines) &&
              yyjson_mut_obj_add_val(doc, info, "url", capture_string(doc, url ? url : "", url ? std::strlen(url) : 0)) &&
              yyjson_mut_obj_add_int(doc, info, "redirects", redirects) &&
              yyjson_mut_obj_add_strcpy(doc, info, "remote_ip", ip ? ip : "") &&
              yyjson_mut_obj_add_int(doc, info, "remote_port", port) &&
              yyjson_mut_obj_add_val(doc, info, "request_head",
                                     capture_string(doc, request_head ? request_head : "",
                                                    request_head ? std::strlen(request_head) : 0)) &&
              yyjson_mut_obj_add_int(doc, info, "curl_code", static_cast<int>(rc));
    return ok ? json_write_mut_val(info, YYJSON_WRITE_NOFLAG, nullptr) : nullptr;
}

// The description of the head as it stands, from copies of its lines: the
// head may be described again (before the body goes to a writer, then at
// the end).
MemPtr info_text(yyjson_mut_doc *doc, yyjson_mut_val *lines, yyjson_mut_val *status_line, const char *request_head,
                 CURL *easy, int redirects, CURLcode rc) {
    status_line = status_line ? yyjson_mut_val_mut_copy(doc, status_line) : yyjson_mut_str(doc, "");
    lines = lines ? yyjson_mut_val_mut_copy(doc, lines) : yyjson_mut_arr(doc);
    if (!status_line || !lines) return nullptr;
    char *url = nullptr, *ip = nullptr;
    long port = 0;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
    curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port);
    return info_text(doc, lines, status_line, request_head, url, ip, port, redirects, rc);
}

}  // namespace

void ResponseCapture::store(CURL *easy, int redirects, CURLcode rc) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    g_response_status = static_cast<int>(status);

    MemPtr text;
    if (doc && root) text = json_write(doc, YYJSON_WRITE_NOFLAG, nullptr);
    free_info();
    // The description is written when it is asked for, from the document.
    char *url = nullptr, *ip = nullptr;
    long port = 0;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
    curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port);
    MemPtr url_copy(mem_strdup(url ? url : ""));
    keep_reason(status_line);
    if (doc && url_copy) {
        PendingInfo &p = g_pending_info;
        p.doc = doc;
        p.lines = lines;
        p.status_line = status_line;
        p.request_head = std::move(request_head);
        p.url = std::move(url_copy);
        copy_cut(p.ip, sizeof p.ip, ip ? ip : "");
        p.port = port;
        p.redirects = redirects;
        p.rc = rc;
    } else {
        yyjson_mut_doc_free(doc);
    }
    doc = nullptr;
    root = nullptr;
    mem_free(g_response_headers_json);  // the head the writer was shown
    lines = nullptr;
    status_line = nullptr;
    g_response_headers_json = text ? text.release() : mem_strdup("{}");

    store_time_json(easy, earlier_hops_us);
}

void ResponseCapture::next_hop(CURL *easy) {
    curl_off_t total = 0;
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total);
    earlier_hops_us += total;
    if (g_response_body) g_response_body[0] = '\0';
    g_response_body_len = 0;
    received_ = 0;
    ++hops_;
    sink_ = Sink::undecided;
    if (yyjson_mut_is_obj(root)) yyjson_mut_obj_clear(root);
    if (yyjson_mut_is_arr(lines)) yyjson_mut_arr_clear(lines);
    status_line = nullptr;
}

}  // namespace ac
