// The libcurl share object, and the cookie accessors over it. Every request
// gets its own easy handle; handles of requests with "cookies": 1 or
// "keep_alive": 1 join one share, which holds the cookie store, open
// connections and the DNS and TLS session caches from one request to the
// next. A handle uses only what its request asked for: the cookie engine is
// on only with "cookies": 1, and without "keep_alive": 1 the handle takes no
// cached connection, DNS entry or TLS session and keeps none open.
#include "share.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "alloc.h"
#include "apiclient.h"
#include "boundary.h"
#include "json.h"
#include "text.h"

namespace ac {

namespace {

CURLSH *s_share = nullptr;
CURLM *s_multi = nullptr;

// api_cookies_json's result buffer; it held cookie values, so it is zeroed
// before it is released.
char *s_cookies_buf = nullptr;
size_t s_cookies_cap = 0;

const char kNoCookies[] = "[]";

bool flag_member(yyjson_val *root, const char *key) {
    yyjson_val *v = yyjson_obj_get(root, key);
    return json_is_integer(v) && json_int_low32(v) != 0;
}

CURLSH *share() {
    if (s_share) return s_share;
    CURLSH *sh = curl_share_init();
    if (!sh) return nullptr;
    const curl_lock_data shared[] = {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION,
                                     CURL_LOCK_DATA_CONNECT};
    for (curl_lock_data d : shared) {
        if (curl_share_setopt(sh, CURLSHOPT_SHARE, d) != CURLSHE_OK) {
            curl_share_cleanup(sh);
            return nullptr;
        }
    }
    s_share = sh;
    return s_share;
}

struct EasyDeleter {
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// An easy handle on the share with its cookie engine on, for reading or
// changing the cookie store; empty when there is no share or no handle.
Easy cookie_handle() {
    if (!s_share) return Easy();
    Easy h(curl_easy_init());
    if (!h) return Easy();
    if (curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L) != CURLE_OK ||
        curl_easy_setopt(h.get(), CURLOPT_SHARE, s_share) != CURLE_OK ||
        curl_easy_setopt(h.get(), CURLOPT_COOKIEFILE, "") != CURLE_OK)
        return Easy();
    return h;
}

void release_cookies_buf() {
    if (s_cookies_buf) secure_zero(s_cookies_buf, s_cookies_cap);
    mem_free(s_cookies_buf);
    s_cookies_buf = nullptr;
    s_cookies_cap = 0;
}

struct SlistDeleter {
    void operator()(curl_slist *l) const {
        for (curl_slist *p = l; p; p = p->next)
            if (p->data) secure_zero(p->data, std::strlen(p->data));
        curl_slist_free_all(l);
    }
};

// Adds a string member; text that is not valid UTF-8 is read as ISO-8859-1,
// one character per byte, as response headers are.
bool add_text(yyjson_mut_doc *doc, yyjson_mut_val *obj, const char *key, const char *text) {
    size_t len = std::strlen(text);
    if (utf8_valid(text, len)) return yyjson_mut_obj_add_strncpy(doc, obj, key, text, len);
    MemPtr utf8(static_cast<char *>(mem_alloc(2 * len + 1)));
    if (!utf8) return false;
    size_t n = latin1_to_utf8(utf8.get(), text, len);
    bool ok = yyjson_mut_obj_add_strncpy(doc, obj, key, utf8.get(), n);
    secure_zero(utf8.get(), n);
    return ok;
}

// One line of libcurl's cookie list (Netscape format: domain, include
// subdomains, path, secure, expires, name, value, tab-separated; an HttpOnly
// cookie's domain starts with "#HttpOnly_") as a JSON object.
bool add_cookie(yyjson_mut_doc *doc, yyjson_mut_val *arr, char *line) {
    char *fields[7];
    int n = 0;
    for (char *p = line; n < 7; ++n) {
        fields[n] = p;
        char *tab = n < 6 ? std::strchr(p, '\t') : nullptr;
        if (n < 6 && !tab) return true;  // not a cookie line: skipped
        if (tab) {
            *tab = '\0';
            p = tab + 1;
        }
    }
    const char *domain = fields[0];
    bool http_only = std::strncmp(domain, "#HttpOnly_", 10) == 0;
    if (http_only) domain += 10;
    yyjson_mut_val *obj = yyjson_mut_obj(doc);
    if (!obj || !yyjson_mut_arr_append(arr, obj)) return false;
    return add_text(doc, obj, "name", fields[5]) && add_text(doc, obj, "value", fields[6]) &&
           add_text(doc, obj, "domain", domain) && add_text(doc, obj, "path", fields[2]) &&
           yyjson_mut_obj_add_bool(doc, obj, "include_subdomains", std::strcmp(fields[1], "TRUE") == 0) &&
           yyjson_mut_obj_add_bool(doc, obj, "secure", std::strcmp(fields[3], "TRUE") == 0) &&
           yyjson_mut_obj_add_bool(doc, obj, "http_only", http_only) &&
           yyjson_mut_obj_add_int(doc, obj, "expires", std::strtoll(fields[4], nullptr, 10));
}

const char *cookies_json() {
    Easy h = cookie_handle();
    if (!s_share) return kNoCookies;
    if (!h) {
        ac_set_error("api_cookies_json: out of memory");
        return kNoCookies;
    }
    curl_slist *raw = nullptr;
    if (curl_easy_getinfo(h.get(), CURLINFO_COOKIELIST, &raw) != CURLE_OK) {
        ac_set_error("api_cookies_json: out of memory");
        return kNoCookies;
    }
    std::unique_ptr<curl_slist, SlistDeleter> list(raw);
    MutDoc doc(yyjson_mut_doc_new(json_alc()));
    yyjson_mut_val *arr = doc ? yyjson_mut_arr(doc.get()) : nullptr;
    if (!arr) {
        ac_set_error("api_cookies_json: out of memory");
        return kNoCookies;
    }
    yyjson_mut_doc_set_root(doc.get(), arr);
    for (curl_slist *l = list.get(); l; l = l->next) {
        if (!add_cookie(doc.get(), arr, l->data)) {
            ac_set_error("api_cookies_json: out of memory");
            return kNoCookies;
        }
    }
    size_t len = 0;
    MemPtr text = json_write(doc.get(), YYJSON_WRITE_NOFLAG, &len);
    if (!text) {
        ac_set_error("api_cookies_json: out of memory");
        return kNoCookies;
    }
    if (s_cookies_cap < len + 1) {
        release_cookies_buf();
        s_cookies_buf = static_cast<char *>(mem_alloc(len + 1024));
        if (!s_cookies_buf) {
            secure_zero(text.get(), len);
            ac_set_error("api_cookies_json: out of memory");
            return kNoCookies;
        }
        s_cookies_cap = len + 1024;
    }
    std::memcpy(s_cookies_buf, text.get(), len + 1);
    secure_zero(text.get(), len);
    return s_cookies_buf;
}

void cookies_clear() {
    release_cookies_buf();
    if (!s_share) return;
    Easy h = cookie_handle();
    // Without a handle to empty the store, the whole share goes, cookies and
    // all.
    if (!h || curl_easy_setopt(h.get(), CURLOPT_COOKIELIST, "ALL") != CURLE_OK) {
        h.reset();
        drop_share();
    }
}

// A text field of a cookie to load; a tab, line break or NUL in it would
// split or end the Netscape line libcurl reads, so it is refused.
std::string cookie_field(yyjson_val *obj, const char *key, bool required) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    if (!v && !required) return std::string();
    if (!yyjson_is_str(v)) throw Refusal(std::string("a cookie's \"") + key + "\" is not a string");
    std::string text(yyjson_get_str(v), yyjson_get_len(v));
    if (text.find_first_of(std::string("\t\r\n\0", 4)) != std::string::npos)
        throw Refusal(std::string("a cookie's \"") + key + "\" holds a tab, line break or NUL");
    return text;
}

bool cookie_flag(yyjson_val *obj, const char *key) { return yyjson_is_true(yyjson_obj_get(obj, key)); }

void cookies_load_json(const char *json) {
    if (!json) throw Refusal("no JSON text");
    yyjson_read_err read_err{};
    Doc doc = json_read(json, std::strlen(json), &read_err);
    if (!doc && read_err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION) throw std::bad_alloc();
    yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
    if (!yyjson_is_arr(root)) throw Refusal("not a JSON array of cookies");
    std::vector<std::string> lines;
    size_t i, n;
    yyjson_val *c;
    yyjson_arr_foreach(root, i, n, c) {
        if (!yyjson_is_obj(c)) throw Refusal("a cookie is not a JSON object");
        std::string name = cookie_field(c, "name", true);
        if (name.empty()) throw Refusal("a cookie's \"name\" is empty");
        std::string domain = cookie_field(c, "domain", true);
        if (domain.empty()) throw Refusal("a cookie's \"domain\" is empty");
        std::string path = cookie_field(c, "path", false);
        yyjson_val *expires = yyjson_obj_get(c, "expires");
        if (expires && !json_is_integer(expires)) throw Refusal("a cookie's \"expires\" is not an integer");
        long long at = expires ? json_int64(expires) : 0;
        if (at < 0) throw Refusal("a cookie's \"expires\" is negative");
        lines.push_back((cookie_flag(c, "http_only") ? "#HttpOnly_" : "") + domain + "\t" +
                        (cookie_flag(c, "include_subdomains") ? "TRUE" : "FALSE") + "\t" +
                        (path.empty() ? "/" : path) + "\t" + (cookie_flag(c, "secure") ? "TRUE" : "FALSE") + "\t" +
                        std::to_string(at) + "\t" + name + "\t" + cookie_field(c, "value", false));
    }
    if (!share()) throw std::bad_alloc();
    Easy h = cookie_handle();
    if (!h) throw std::bad_alloc();
    for (std::string &line : lines) {
        CURLcode rc = curl_easy_setopt(h.get(), CURLOPT_COOKIELIST, line.c_str());
        secure_zero(&line[0], line.size());
        if (rc != CURLE_OK) throw std::bad_alloc();
    }
}

CURLcode from_multi(CURLMcode mc) { return mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT; }

}  // namespace

CURLcode run_easy(Transfer &transfer) {
    CURL *easy = transfer.easy.get();
    if (!transfer.shared) return curl_easy_perform(easy);
    if (!s_multi) s_multi = curl_multi_init();
    if (!s_multi) return CURLE_OUT_OF_MEMORY;
    CURLMcode mc = curl_multi_add_handle(s_multi, easy);
    if (mc != CURLM_OK) return from_multi(mc);
    CURLcode result = CURLE_OK;
    int running = 1;
    while (running) {
        mc = curl_multi_perform(s_multi, &running);
        if (mc == CURLM_OK && running) mc = curl_multi_poll(s_multi, nullptr, 0, 1000, nullptr);
        if (mc != CURLM_OK) {
            result = from_multi(mc);
            break;
        }
    }
    int queued = 0;
    bool done = false;
    while (CURLMsg *msg = curl_multi_info_read(s_multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
            done = true;
            if (result == CURLE_OK) result = msg->data.result;
        }
    }
    curl_multi_remove_handle(s_multi, easy);
    // A transfer that ended without its result is no success.
    return done || result != CURLE_OK ? result : CURLE_FAILED_INIT;
}

Prep join_share(const RequestObject &req, Transfer &transfer) {
    bool cookies = flag_member(req.root, "cookies");
    bool keep_alive = flag_member(req.root, "keep_alive");
    if (!cookies && !keep_alive) return Prep::ok;
    CURLSH *sh = share();
    if (!sh) {
        ac_set_error("api_request: out of memory");
        return Prep::failed;
    }
    if (transfer.set(CURLOPT_SHARE, sh) == Prep::failed) return Prep::failed;
    transfer.shared = true;
    if (cookies && transfer.set(CURLOPT_COOKIEFILE, "") == Prep::failed) return Prep::failed;
    if (!keep_alive &&
        (transfer.set(CURLOPT_FRESH_CONNECT, 1L) == Prep::failed ||
         transfer.set(CURLOPT_FORBID_REUSE, 1L) == Prep::failed ||
         transfer.set(CURLOPT_DNS_CACHE_TIMEOUT, 0L) == Prep::failed ||
         transfer.set(CURLOPT_SSL_SESSIONID_CACHE, 0L) == Prep::failed))
        return Prep::failed;
    return Prep::ok;
}

void drop_share() {
    if (s_multi) curl_multi_cleanup(s_multi);
    s_multi = nullptr;
    if (s_share) curl_share_cleanup(s_share);
    s_share = nullptr;
    release_cookies_buf();
}

}  // namespace ac

extern "C" {

const char *api_cookies_json(void) {
    return ac::c_boundary("api_cookies_json", ac::kNoCookies, [] { return ac::cookies_json(); });
}

int api_cookies_load_json(const char *json) {
    return ac::c_boundary("api_cookies_load_json", -1, [&] {
        ac::cookies_load_json(json);
        return 0;
    });
}

void api_cookies_clear(void) {
    ac::c_boundary_void([] { ac::cookies_clear(); });
}

}  // extern "C"
