// Request engine: library state and lifecycle, request execution, response
// header capture and request authentication.
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include <strings.h>
#include <sys/stat.h>

#include <curl/curl.h>

#include "alloc.h"
#include "apiclient.h"
#include "boundary.h"
#include "json.h"
#include "text.h"
#ifdef APICLIENT_TEST_HOOKS
#include "curl_seam.h"  // reliability builds: libcurl allocates through the seam too
#endif

extern "C" {
char g_last_error[2048] = "";
char g_storage_dir[1024] = "";
int g_initialized = 0;
char *g_response_body = nullptr;
size_t g_response_body_len = 0;
size_t g_response_body_cap = 0;
char *g_response_headers_json = nullptr;
int g_response_status = 0;
char g_response_time_json[512] = "{}";
}

namespace {

constexpr size_t kBodyInitialCap = 16384;
constexpr size_t kHeaderLineSize = 4096;
constexpr size_t kAuthLineSize = 2048;
constexpr size_t kCredentialsSize = 1024;

const char kEmptyBody[] = "";
const char kEmptyHeaders[] = "{}";

// ---- owners for libcurl resources ---------------------------------------

struct EasyDeleter {
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

class HeaderList {
public:
    HeaderList() = default;
    HeaderList(const HeaderList &) = delete;
    HeaderList &operator=(const HeaderList &) = delete;
    ~HeaderList() { curl_slist_free_all(list_); }

    bool append(const char *line) {
        curl_slist *grown = curl_slist_append(list_, line);
        if (!grown) return false;
        list_ = grown;
        return true;
    }
    curl_slist *get() const { return list_; }

private:
    curl_slist *list_ = nullptr;
};

// Sets options on one easy handle. libcurl copies string options, which can
// fail for lack of memory; a request must then not go out without them (no
// credentials, or another method), so such a failure is remembered.
class EasyOptions {
public:
    explicit EasyOptions(CURL *easy) : easy_(easy) {}
    template <class T>
    void set(CURLoption option, T value) {
        if (curl_easy_setopt(easy_, option, value) == CURLE_OUT_OF_MEMORY) out_of_memory_ = true;
    }
    bool out_of_memory() const { return out_of_memory_; }

private:
    CURL *easy_;
    bool out_of_memory_ = false;
};

// ---- response state -----------------------------------------------------

void clear_response_buffers() {
    if (g_response_body) {
        g_response_body[0] = '\0';
        g_response_body_len = 0;
    }
    if (g_response_headers_json) {
        ac::mem_free(g_response_headers_json);
        g_response_headers_json = nullptr;
    }
    g_response_status = 0;
    std::strcpy(g_response_time_json, "{}");
}

// ---- lifecycle ----------------------------------------------------------

int init(const char *storage_dir) {
    ac_clear_error();
    if (storage_dir && *storage_dir) {
        ac::copy_cut(g_storage_dir, sizeof g_storage_dir, storage_dir);
        ::mkdir(g_storage_dir, 0755);  // an existing directory is fine
    } else {
        g_storage_dir[0] = '\0';
    }
#ifdef APICLIENT_TEST_HOOKS
    CURLcode rc = ac::curl_global_init_seam(CURL_GLOBAL_ALL);
#else
    CURLcode rc = curl_global_init(CURL_GLOBAL_ALL);
#endif
    if (rc != CURLE_OK) {
        ac_set_error("api_init: curl_global_init failed (%d)", static_cast<int>(rc));
        return 0;
    }
    ac_env_init();
    ac_history_init();
    ac_collection_init();
    g_initialized = 1;
    return 1;
}

void cleanup() {
    clear_response_buffers();
    ac::mem_free(g_response_body);
    g_response_body = nullptr;
    g_response_body_len = 0;
    g_response_body_cap = 0;
    ac_env_cleanup();
    ac_history_cleanup();
    ac_collection_cleanup();
    if (g_initialized == 1) {
        curl_global_cleanup();
        g_initialized = 0;
    }
    g_storage_dir[0] = '\0';
    ac_clear_error();
}

// ---- body and header callbacks ------------------------------------------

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
        char *grown = static_cast<char *>(ac::mem_realloc(g_response_body, cap));
        if (!grown) return 0;
        g_response_body = grown;
        g_response_body_cap = cap;
    }
    std::memcpy(g_response_body + g_response_body_len, data, piece);
    g_response_body_len += piece;
    g_response_body[g_response_body_len] = '\0';
    return piece;
}

struct HeaderCapture {
    yyjson_mut_doc *doc;
    yyjson_mut_val *root;
};

// Copies text into the capture document as a string value. Text that is not
// valid UTF-8 is read as ISO-8859-1, one character per byte, so that one odd
// header does not cost the others.
yyjson_mut_val *capture_string(yyjson_mut_doc *doc, const char *text) {
    size_t len = std::strlen(text);
    if (ac::utf8_valid(text, len)) return yyjson_mut_strncpy(doc, text, len);
    char utf8[2 * kHeaderLineSize + 1];
    size_t n = ac::latin1_to_utf8(utf8, text, len);
    return yyjson_mut_strncpy(doc, utf8, n);
}

size_t write_header_cb(char *data, size_t size, size_t nmemb, void *userdata) {
    size_t total = size * nmemb;
    auto *ctx = static_cast<HeaderCapture *>(userdata);
    if (!ctx || total <= 1) return total;

    char line[kHeaderLineSize];
    ac::copy_cut_n(line, sizeof line, data, total);
    size_t len = std::strlen(line);
    while (len > 0 && (line[len - 1] == '\r' || line[len - 1] == '\n')) line[--len] = '\0';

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

// Writes the captured headers into g_response_headers_json.
void store_headers_json(HeaderCapture &capture) {
    ac::MemPtr text;
    if (capture.doc && capture.root) text = ac::json_write(capture.doc, YYJSON_WRITE_NOFLAG, nullptr);
    yyjson_mut_doc_free(capture.doc);
    capture.doc = nullptr;
    capture.root = nullptr;
    g_response_headers_json = text ? text.release() : ac::mem_strdup("{}");
}

void store_time_json(CURL *easy) {
    curl_off_t dns = 0, connect = 0, tls = 0, ttfb = 0, total = 0, bytes = 0;
    curl_easy_getinfo(easy, CURLINFO_NAMELOOKUP_TIME_T, &dns);
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect);
    curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &tls);
    curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME_T, &ttfb);
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
    std::snprintf(g_response_time_json, sizeof g_response_time_json,
                  "{\"dns_ms\":%lld,\"connect_ms\":%lld,\"tls_ms\":%lld,\"ttfb_ms\":%lld,\"total_ms\":%lld,"
                  "\"bytes\":%lld}",
                  static_cast<long long>(dns / 1000), static_cast<long long>(connect / 1000),
                  static_cast<long long>(tls / 1000), static_cast<long long>(ttfb / 1000),
                  static_cast<long long>(total / 1000), static_cast<long long>(bytes));
}

// ---- request object -----------------------------------------------------

// Outcome of preparing one request: either ready, or failed with a message
// already recorded.
enum class Prep { ok, failed };

bool has_line_break(const char *text) { return std::strpbrk(text, "\r\n") != nullptr; }

// A header line whose name or value holds CR or LF could smuggle further
// header lines or a second request onto the wire; it is refused, naming the
// header but never showing its value.
Prep check_header(const char *name, const char *value) {
    if (has_line_break(name) || has_line_break(value)) {
        ac_set_error("api_request: invalid header '%s': line break in name or value", name);
        return Prep::failed;
    }
    return Prep::ok;
}

Prep append_line(HeaderList &headers, const char *line) {
    if (!headers.append(line)) {
        ac_set_error("api_request: out of memory");
        return Prep::failed;
    }
    return Prep::ok;
}

// Builds the user's header lines; sets has_content_type when one of them is
// named Content-Type.
Prep build_user_headers(yyjson_val *headers_obj, HeaderList &headers, bool &has_content_type) {
    if (!yyjson_is_obj(headers_obj)) return Prep::ok;
    yyjson_obj_iter iter = yyjson_obj_iter_with(headers_obj);
    yyjson_val *key;
    while ((key = yyjson_obj_iter_next(&iter))) {
        yyjson_val *val = yyjson_obj_iter_get_val(key);
        const char *name = yyjson_get_str(key);
        const char *raw = yyjson_is_str(val) ? yyjson_get_str(val) : "";
        if (strcasecmp(name, "Content-Type") == 0) has_content_type = true;
        ac::MemPtr value(ac_env_substitute(raw));
        if (!value) {
            ac_set_error("api_request: out of memory");
            return Prep::failed;
        }
        if (check_header(name, value.get()) == Prep::failed) return Prep::failed;
        char line[kHeaderLineSize];
        ac::format_cut(line, sizeof line, "%s: %s", name, value.get());
        if (append_line(headers, line) == Prep::failed) return Prep::failed;
    }
    return Prep::ok;
}

// First string member among keys, or fallback.
const char *auth_str(yyjson_val *auth, const char *key, const char *alt_key, const char *fallback) {
    const char *s = ac::json_obj_str(auth, key);
    if (!s && alt_key) s = ac::json_obj_str(auth, alt_key);
    return s ? s : fallback;
}

// Applies the auth object. "basic" also reads the Postman keys "username" and
// "password", and "apikey" the key "key", when the short keys are absent.
Prep apply_auth(yyjson_val *auth, HeaderList &headers, EasyOptions &options, ac::MemPtr &effective_url) {
    if (!yyjson_is_obj(auth) || yyjson_obj_size(auth) == 0) return Prep::ok;
    const char *type = auth_str(auth, "type", nullptr, "");

    if (strcasecmp(type, "bearer") == 0) {
        const char *token = auth_str(auth, "token", nullptr, "");
        if (check_header("Authorization", token) == Prep::failed) return Prep::failed;
        char line[kAuthLineSize];
        ac::format_cut(line, sizeof line, "Authorization: Bearer %s", token);
        Prep result = append_line(headers, line);
        ac::secure_zero(line, sizeof line);
        return result;
    }
    if (strcasecmp(type, "basic") == 0) {
        const char *user = auth_str(auth, "user", "username", "");
        const char *pass = auth_str(auth, "pass", "password", "");
        char credentials[kCredentialsSize];
        ac::format_cut(credentials, sizeof credentials, "%s:%s", user, pass);
        options.set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        options.set(CURLOPT_USERPWD, static_cast<const char *>(credentials));  // libcurl keeps its own copy
        ac::secure_zero(credentials, sizeof credentials);
        return Prep::ok;
    }
    if (strcasecmp(type, "apikey") == 0) {
        const char *name = auth_str(auth, "name", "key", "X-Api-Key");
        const char *value = auth_str(auth, "value", nullptr, "");
        const char *in = auth_str(auth, "in", nullptr, "header");
        if (strcasecmp(in, "query") == 0) {
            const char *url = effective_url.get();
            const char *sep = std::strchr(url, '?') ? "&" : "?";
            size_t size = std::strlen(url) + std::strlen(name) + std::strlen(value) + 5;
            char *with_key = static_cast<char *>(ac::mem_alloc(size));
            if (!with_key) return Prep::ok;  // the request goes out without the key
            std::snprintf(with_key, size, "%s%s%s=%s", url, sep, name, value);
            effective_url.reset(with_key);
            return Prep::ok;
        }
        if (check_header(name, value) == Prep::failed) return Prep::failed;
        char line[kAuthLineSize];
        ac::format_cut(line, sizeof line, "%s: %s", name, value);
        Prep result = append_line(headers, line);
        ac::secure_zero(line, sizeof line);
        return result;
    }
    return Prep::ok;
}

int int_member(yyjson_val *root, const char *key, int fallback) {
    yyjson_val *v = yyjson_obj_get(root, key);
    return ac::json_is_integer(v) ? ac::json_int_low32(v) : fallback;
}

void set_method(EasyOptions &options, const char *method, const char *body) {
    auto send_body = [&] {
        options.set(CURLOPT_POSTFIELDS, body);
        options.set(CURLOPT_POSTFIELDSIZE, static_cast<long>(std::strlen(body)));
    };
    if (strcasecmp(method, "POST") == 0) {
        options.set(CURLOPT_POST, 1L);
        send_body();
    } else if (strcasecmp(method, "PUT") == 0 || strcasecmp(method, "PATCH") == 0) {
        options.set(CURLOPT_CUSTOMREQUEST, strcasecmp(method, "PUT") == 0 ? "PUT" : "PATCH");
        send_body();
    } else if (strcasecmp(method, "DELETE") == 0) {
        options.set(CURLOPT_CUSTOMREQUEST, "DELETE");
        if (*body) send_body();
    } else if (strcasecmp(method, "HEAD") == 0) {
        options.set(CURLOPT_NOBODY, 1L);
    } else if (strcasecmp(method, "OPTIONS") == 0) {
        options.set(CURLOPT_CUSTOMREQUEST, "OPTIONS");
    } else {
        options.set(CURLOPT_HTTPGET, 1L);
    }
}

int request(const char *config_json) {
    ac_clear_error();
    clear_response_buffers();
    if (!g_initialized) init(nullptr);

    if (!config_json || !*config_json) {
        ac_set_error("api_request: missing config_json");
        return 0;
    }
    ac::Doc doc = ac::json_read(config_json, std::strlen(config_json));
    if (!doc) {
        ac_set_error("api_request: invalid JSON in config_json");
        return 0;
    }
    yyjson_val *root = yyjson_doc_get_root(doc.get());
    if (!yyjson_is_obj(root)) {
        ac_set_error("api_request: config_json must be an object");
        return 0;
    }
    const char *url_raw = ac::json_obj_str(root, "url");
    if (!url_raw) {
        ac_set_error("api_request: missing 'url'");
        return 0;
    }

    ac::MemPtr url(ac_env_substitute(url_raw));
    const char *method = ac::json_obj_str(root, "method");
    if (!method) method = "GET";
    const char *body_raw = ac::json_obj_str(root, "body");
    ac::MemPtr body(ac_env_substitute(body_raw ? body_raw : ""));
    const char *body_type = ac::json_obj_str(root, "body_type");
    if (!body_type) body_type = "raw";
    int timeout_s = int_member(root, "timeout_s", 30);
    int follow_redirects = int_member(root, "follow_redirects", 1);
    int insecure = int_member(root, "insecure", 0);
    yyjson_val *auth = yyjson_obj_get(root, "auth");
    if (!url || !body) {
        ac_set_error("api_request: out of memory");
        return 0;
    }

    Easy easy(curl_easy_init());
    if (!easy) {
        ac_set_error("api_request: curl_easy_init failed");
        return 0;
    }

    HeaderList headers;
    bool has_content_type = false;
    if (build_user_headers(yyjson_obj_get(root, "headers"), headers, has_content_type) == Prep::failed) return 0;
    if (!has_content_type) {
        const char *implicit = nullptr;
        if (strcasecmp(body_type, "json") == 0)
            implicit = "Content-Type: application/json";
        else if (strcasecmp(body_type, "form") == 0)
            implicit = "Content-Type: application/x-www-form-urlencoded";
        if (implicit && append_line(headers, implicit) == Prep::failed) return 0;
    }

    ac::MemPtr effective_url(ac::mem_strdup(url.get()));
    if (!effective_url) {
        ac_set_error("api_request: out of memory");
        return 0;
    }
    CURL *h = easy.get();
    EasyOptions options(h);
    if (apply_auth(auth, headers, options, effective_url) == Prep::failed) return 0;

    options.set(CURLOPT_URL, effective_url.get());
    options.set(CURLOPT_HTTPHEADER, headers.get());
    options.set(CURLOPT_TIMEOUT, static_cast<long>(timeout_s));
    options.set(CURLOPT_CONNECTTIMEOUT, 10L);
    options.set(CURLOPT_FOLLOWLOCATION, static_cast<long>(follow_redirects));
    // Only HTTP and HTTPS, also where a redirect leads.
    options.set(CURLOPT_PROTOCOLS_STR, "http,https");
    options.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (insecure != 0) {
        options.set(CURLOPT_SSL_VERIFYPEER, 0L);
        options.set(CURLOPT_SSL_VERIFYHOST, 0L);
    }
    set_method(options, method, body.get());
    if (options.out_of_memory()) {
        ac_set_error("api_request: out of memory");
        return 0;
    }

    if (!g_response_body) {
        g_response_body = static_cast<char *>(ac::mem_alloc(kBodyInitialCap));
        if (!g_response_body) {
            ac_set_error("api_request: out of memory");
            return 0;
        }
        g_response_body_cap = kBodyInitialCap;
    }
    g_response_body[0] = '\0';
    g_response_body_len = 0;
    options.set(CURLOPT_WRITEFUNCTION, write_body_cb);
    options.set(CURLOPT_WRITEDATA, static_cast<void *>(nullptr));

    HeaderCapture capture{yyjson_mut_doc_new(ac::json_alc()), nullptr};
    if (capture.doc) {
        capture.root = yyjson_mut_obj(capture.doc);
        if (capture.root) yyjson_mut_doc_set_root(capture.doc, capture.root);
    }
    options.set(CURLOPT_HEADERFUNCTION, write_header_cb);
    options.set(CURLOPT_HEADERDATA, &capture);

    CURLcode rc = curl_easy_perform(h);

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    g_response_status = static_cast<int>(status);
    store_headers_json(capture);
    store_time_json(h);

    if (rc != CURLE_OK) {
        ac_set_error("api_request: curl error (%d): %s", static_cast<int>(rc), curl_easy_strerror(rc));
        return 0;
    }
    return 1;
}

}  // namespace

extern "C" {

int api_init(const char *storage_dir) {
    return ac::c_boundary("api_init", 0, [&] { return init(storage_dir); });
}

void api_cleanup(void) {
    ac::c_boundary_void([] { cleanup(); });
}

const char *api_last_error(void) { return g_last_error; }

void ac_set_error(const char *fmt, ...) {
    if (!fmt) {
        g_last_error[0] = '\0';
        return;
    }
    va_list args;
    va_start(args, fmt);
    ac::vformat_cut(g_last_error, sizeof g_last_error, fmt, args);
    va_end(args);
}

void ac_clear_error(void) { g_last_error[0] = '\0'; }

int api_request(const char *config_json) {
    return ac::c_boundary("api_request", 0, [&] { return request(config_json); });
}

const char *api_response_body(void) { return g_response_body ? g_response_body : kEmptyBody; }

const char *api_response_headers_json(void) {
    return g_response_headers_json ? g_response_headers_json : kEmptyHeaders;
}

int api_response_status(void) { return g_response_status; }

const char *api_response_time_json(void) { return g_response_time_json; }

}  // extern "C"
