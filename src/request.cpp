// The request object to the easy handle: reading the request object, the
// method table, the transfer options and the message of a failed transfer.
#include <climits>
#include <cstdint>
#include <cstring>

#include <strings.h>

#include "alloc.h"
#include "apiclient.h"
#include "env.h"
#include "json.h"
#include "request.h"
#include "url.h"

namespace ac {

namespace {

constexpr size_t kShownMethodSize = 256;
constexpr long long kTimeoutMaxMs = INT_MAX;  // libcurl takes at most INT_MAX / 1000 seconds

struct MethodRow {
    const char *name;
    Method method;
};
const MethodRow kMethods[] = {
    {"POST", Method::post}, {"PUT", Method::put},   {"PATCH", Method::patch},     {"DELETE", Method::del},
    {"HEAD", Method::head}, {"GET", Method::get}, {"OPTIONS", Method::options},
};

int int_member(yyjson_val *root, const char *key, int fallback) {
    yyjson_val *v = yyjson_obj_get(root, key);
    return json_is_integer(v) ? json_int_low32(v) : fallback;
}

const char *str_member(yyjson_val *root, const char *key) { return json_obj_str(root, key); }

Prep out_of_memory() {
    ac_set_error("api_request: out of memory");
    return Prep::failed;
}

// "method": a word of the table (any case) or any other token, sent as
// written; a string that is no token is refused. "" and non-strings are GET.
Prep read_method(RequestObject &req) {
    yyjson_val *v = yyjson_obj_get(req.root, "method");
    if (!yyjson_is_str(v) || yyjson_get_len(v) == 0) return Prep::ok;
    const char *name = yyjson_get_str(v);
    size_t len = yyjson_get_len(v);
    for (const MethodRow &row : kMethods) {
        if (strcasecmp(name, row.name) == 0 && std::strlen(name) == len) {
            req.method_name = row.name;
            req.method = row.method;
            return Prep::ok;
        }
    }
    if (!is_token(name, len)) {
        char shown[kShownMethodSize];
        escape_controls(shown, sizeof shown, name, len);
        ac_set_error("api_request: invalid method '%s'", shown);
        return Prep::failed;
    }
    req.method_name = name;
    req.method = Method::custom;
    return Prep::ok;
}

// "file_dir" and "file_root" are directories; one of another type is
// refused rather than read as absent, which would lift the bound it sets.
Prep read_file_keys(RequestObject &req) {
    for (const char *key : {"file_dir", "file_root"}) {
        yyjson_val *v = yyjson_obj_get(req.root, key);
        if (v && !yyjson_is_str(v)) {
            ac_set_error("api_request: invalid %s", key);
            return Prep::failed;
        }
    }
    req.file_dir = str_member(req.root, "file_dir");
    req.file_root = str_member(req.root, "file_root");
    req.local_files = int_member(req.root, "local_files", 1) != 0;
    return Prep::ok;
}

// "timeout_ms" (integer) stands in place of "timeout_s"; either, and
// "connect_timeout_ms", must lie between 1 ms and what libcurl accepts.
// Other types leave the default.
Prep read_timeout(RequestObject &req) {
    long long ms = 30000;
    bool invalid = false;
    yyjson_val *s = yyjson_obj_get(req.root, "timeout_s");
    if (json_is_integer(s)) {
        long long v = json_int64(s);
        invalid = v <= 0 || v > kTimeoutMaxMs / 1000;
        if (!invalid) ms = v * 1000;
    }
    yyjson_val *m = yyjson_obj_get(req.root, "timeout_ms");
    if (json_is_integer(m)) {
        long long v = json_int64(m);
        invalid = invalid || v <= 0 || v > kTimeoutMaxMs;
        ms = v;
    }
    // "connect_timeout_ms" (integer) limits connecting alone, 10 s by default.
    long long connect_ms = 10000;
    yyjson_val *c = yyjson_obj_get(req.root, "connect_timeout_ms");
    if (json_is_integer(c)) {
        long long v = json_int64(c);
        invalid = invalid || v <= 0 || v > kTimeoutMaxMs;
        connect_ms = v;
    }
    if (invalid) {
        ac_set_error("api_request: invalid timeout");
        return Prep::failed;
    }
    req.timeout_ms = static_cast<long>(ms);
    req.connect_timeout_ms = static_cast<long>(connect_ms);
    return Prep::ok;
}

// "max_response_bytes": an integer, 0 or more; other types leave the
// default.
Prep read_max_response_bytes(RequestObject &req) {
    yyjson_val *v = yyjson_obj_get(req.root, "max_response_bytes");
    if (yyjson_is_uint(v)) {
        uint64_t n = yyjson_get_uint(v);
        req.max_response_bytes = n > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(n);
    } else if (yyjson_is_sint(v)) {
        ac_set_error("api_request: invalid max_response_bytes");
        return Prep::failed;
    }
    return Prep::ok;
}

bool is_tls_failure(CURLcode rc) {
    return rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_SSL_CERTPROBLEM || rc == CURLE_PEER_FAILED_VERIFICATION ||
           rc == CURLE_SSL_CACERT_BADFILE;
}

Prep set_method(const RequestObject &req, Transfer &transfer) {
    Prep set = Prep::ok;
    switch (req.method) {
    case Method::post: set = transfer.set(CURLOPT_POST, 1L); break;
    case Method::head: return transfer.set(CURLOPT_NOBODY, 1L);
    case Method::get: return transfer.set(CURLOPT_HTTPGET, 1L);
    case Method::options: return transfer.set(CURLOPT_CUSTOMREQUEST, "OPTIONS");
    default: set = transfer.set(CURLOPT_CUSTOMREQUEST, req.method_name); break;
    }
    if (set == Prep::failed) return Prep::failed;
    return attach_body(transfer);
}

}  // namespace

Prep Transfer::check_option(CURLcode rc) {
    if (rc == CURLE_OK) return Prep::ok;
    if (rc == CURLE_OUT_OF_MEMORY) return out_of_memory();
    ac_set_error("api_request: curl error (%d): %s", static_cast<int>(rc), curl_easy_strerror(rc));
    return Prep::failed;
}

Prep read_request_object(const char *config_json, RequestObject &req) {
    if (!config_json || !*config_json) {
        ac_set_error("api_request: missing config_json");
        return Prep::failed;
    }
    yyjson_read_err err{};
    req.doc = json_read(config_json, std::strlen(config_json), &err);
    if (!req.doc) {
        if (err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION) return out_of_memory();
        ac_set_error("api_request: invalid JSON in config_json");
        return Prep::failed;
    }
    req.root = yyjson_doc_get_root(req.doc.get());
    if (!yyjson_is_obj(req.root)) {
        ac_set_error("api_request: config_json must be an object");
        return Prep::failed;
    }
    const char *url_raw = str_member(req.root, "url");
    if (!url_raw) {
        ac_set_error("api_request: missing 'url'");
        return Prep::failed;
    }
    if (read_method(req) == Prep::failed || read_timeout(req) == Prep::failed ||
        read_max_response_bytes(req) == Prep::failed)
        return Prep::failed;

    req.url.reset(ac::env_substitute(url_raw));
    const char *body_raw = str_member(req.root, "body");
    req.body.reset(ac::env_substitute(body_raw ? body_raw : ""));
    if (const char *body_type = str_member(req.root, "body_type")) req.body_type = body_type;
    req.form = yyjson_obj_get(req.root, "form");
    req.parts = yyjson_obj_get(req.root, "parts");
    req.body_file = str_member(req.root, "body_file");
    if (read_file_keys(req) == Prep::failed) return Prep::failed;
    req.follow_redirects = int_member(req.root, "follow_redirects", 1);
    // At most this many hops; a negative count counts as absent.
    req.max_redirects = int_member(req.root, "max_redirects", 50);
    if (req.max_redirects < 0) req.max_redirects = 50;
    req.insecure = int_member(req.root, "insecure", 0);
    req.request_head = int_member(req.root, "request_head", 0);
    req.proxy = str_member(req.root, "proxy");
    req.ca_file = str_member(req.root, "ca_file");
    req.ca_path = str_member(req.root, "ca_path");
    req.client_cert = str_member(req.root, "client_cert");
    req.client_key = str_member(req.root, "client_key");
    req.client_key_password = str_member(req.root, "client_key_password");
    req.headers = yyjson_obj_get(req.root, "headers");
    req.auth = yyjson_obj_get(req.root, "auth");
    if (!req.url || !req.body) return out_of_memory();
    return Prep::ok;
}

Prep open_transfer(const RequestObject &req, Transfer &transfer) {
    transfer.easy.reset(curl_easy_init());
    if (!transfer.easy) {
        ac_set_error("api_request: curl_easy_init failed");
        return Prep::failed;
    }
    // libcurl leaves the host's signal dispositions alone: no SIGPIPE
    // handler swapped around each call (a race with the host's own threads),
    // no alarm for name lookups (the resolver runs in a thread of its own).
    // Sockets are written with MSG_NOSIGNAL, so a closed peer is an error of
    // the transfer, never a signal.
    if (transfer.set(CURLOPT_ERRORBUFFER, transfer.error_text) == Prep::failed ||
        transfer.set(CURLOPT_NOSIGNAL, 1L) == Prep::failed)
        return Prep::failed;
    NormalisedUrl url;
    if (normalise_url(req.url.get(), url) == Prep::failed) return Prep::failed;
    transfer.url = std::move(url.url);
    transfer.parsed_url = std::move(url.parsed);
    // Credentials from the URL go through libcurl's authentication; they are
    // kept with the request's origin (redirect.cpp).
    if (url.user && transfer.set(CURLOPT_USERNAME, url.user.get()) == Prep::failed) return Prep::failed;
    if (url.password && transfer.set(CURLOPT_PASSWORD, url.password.get()) == Prep::failed) return Prep::failed;
    if (url.user || url.password) {
        transfer.credentials.present = true;
        if (url.user) transfer.credentials.url_user.assign(url.user.get());
        if (url.password) transfer.credentials.url_password.assign(url.password.get());
    }
    return Prep::ok;
}

Prep set_request_options(const RequestObject &req, Transfer &transfer) {
    struct StrOption {
        CURLoption option;
        const char *value;
    } const tls_files[] = {
        {CURLOPT_CAINFO, req.ca_file},      {CURLOPT_CAPATH, req.ca_path},
        {CURLOPT_SSLCERT, req.client_cert}, {CURLOPT_SSLKEY, req.client_key},
        {CURLOPT_KEYPASSWD, req.client_key_password},
    };
    // The text for libcurl's own records, the parse for the transfer: libcurl
    // then neither parses the URL again nor writes it out once more.
    if (transfer.set(CURLOPT_URL, transfer.url.get()) == Prep::failed ||
        transfer.set(CURLOPT_PATH_AS_IS, 1L) == Prep::failed ||
        (transfer.parsed_url && transfer.set(CURLOPT_CURLU, transfer.parsed_url.get()) == Prep::failed) ||
        transfer.set(CURLOPT_HTTPHEADER, transfer.headers.get()) == Prep::failed ||
        transfer.set(CURLOPT_TIMEOUT_MS, req.timeout_ms) == Prep::failed ||
        transfer.set(CURLOPT_CONNECTTIMEOUT_MS, req.connect_timeout_ms) == Prep::failed ||
        // Redirects are followed hop by hop (redirect.cpp), so that
        // credentials stay with their origin.
        transfer.set(CURLOPT_FOLLOWLOCATION, 0L) == Prep::failed ||
        // Only HTTP and HTTPS, also where a redirect leads.
        transfer.set(CURLOPT_PROTOCOLS_STR, "http,https") == Prep::failed ||
        transfer.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == Prep::failed ||
        // A User-Agent header of the request's own replaces this one.
        transfer.set(CURLOPT_USERAGENT, "apiclient/" APICLIENT_VERSION_STRING) == Prep::failed ||
        // Every encoding libcurl can decode; the body buffer gets it decoded.
        transfer.set(CURLOPT_ACCEPT_ENCODING, "") == Prep::failed)
        return Prep::failed;
    if (req.insecure != 0 && (transfer.set(CURLOPT_SSL_VERIFYPEER, 0L) == Prep::failed ||
                              transfer.set(CURLOPT_SSL_VERIFYHOST, 0L) == Prep::failed))
        return Prep::failed;
    // "proxy": every hop goes through it ("" asks for none, not even one of
    // the environment's proxy variables).
    if (req.proxy && transfer.set(CURLOPT_PROXY, req.proxy) == Prep::failed) return Prep::failed;
    for (const StrOption &o : tls_files)
        if (o.value && transfer.set(o.option, o.value) == Prep::failed) return Prep::failed;
    return set_method(req, transfer);
}

void record_transfer_failure(CURLcode rc, const Transfer &transfer) {
    // A TLS failure says which check failed, in libcurl's words.
    if (is_tls_failure(rc) && transfer.error_text[0] != '\0') {
        ac_set_error("api_request: curl error (%d): %s: %s", static_cast<int>(rc), curl_easy_strerror(rc),
                     transfer.error_text);
        return;
    }
    ac_set_error("api_request: curl error (%d): %s", static_cast<int>(rc), curl_easy_strerror(rc));
}

}  // namespace ac
