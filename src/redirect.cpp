// Redirect following. libcurl's own following is off: each hop is one
// transfer on the same easy handle (so a connection to the same server is
// reused), with the header list and credentials made for the hop's origin.
// Credentials (auth header lines, libcurl's user and password, AWS signing,
// Authorization, Cookie, API-key and listed header lines) go only to the
// origin (scheme, host, port) the request was made for, and a request with
// credentials never follows a redirect from https to http. Methods change as
// browsers and curl change them: 301 and 302 turn a POST into a GET, 303
// turns every method but HEAD into a GET, both without the body; 307 and 308
// keep method and body.
#include "redirect.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include <strings.h>
#include <unistd.h>

#include "alloc.h"
#include "apiclient.h"
#include "share.h"

namespace ac {

namespace {

struct UrlDeleter {
    void operator()(CURLU *u) const { curl_url_cleanup(u); }
};

struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin &o) const { return scheme == o.scheme && host == o.host && port == o.port; }
};

enum class Parse { ok, invalid, out_of_memory };

std::string lower(const char *s) {
    std::string out(s ? s : "");
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

Parse origin_of(const char *url, Origin &out) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return Parse::out_of_memory;
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
    if (rc == CURLUE_OUT_OF_MEMORY) return Parse::out_of_memory;
    if (rc != CURLUE_OK) return Parse::invalid;
    const CURLUPart parts[] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
    std::string *fields[] = {&out.scheme, &out.host, &out.port};
    for (int i = 0; i < 3; ++i) {
        char *text = nullptr;
        rc = curl_url_get(u.get(), parts[i], &text, CURLU_DEFAULT_PORT);
        if (rc == CURLUE_OUT_OF_MEMORY) return Parse::out_of_memory;
        if (rc != CURLUE_OK && rc != CURLUE_NO_HOST && rc != CURLUE_NO_PORT) return Parse::invalid;
        *fields[i] = lower(text);
        curl_free(text);
    }
    return Parse::ok;
}

// The name of a header line ("Name: value", or "Name;" for an empty one).
std::string line_name(const char *line) {
    size_t n = std::strcspn(line, ":;");
    while (n > 0 && line[n - 1] == ' ') --n;
    return lower(std::string(line, n).c_str());
}

bool describes_body(const std::string &name) {
    return name == "content-type" || name == "content-length" || name == "content-encoding" ||
           name == "content-language" || name == "content-location" || name == "transfer-encoding";
}

Prep curl_failure(CURLcode rc) {
    ac_set_error("api_request: curl error (%d): %s", static_cast<int>(rc), curl_easy_strerror(rc));
    return Prep::failed;
}

// Sets libcurl's credentials for a hop: those of the request (auth, the URL's
// user information) when the hop goes to the request's origin, none
// otherwise.
Prep set_credential_options(Transfer &transfer, bool with_credentials) {
    const Credentials &c = transfer.credentials;
    const char *none = nullptr;
    if (!with_credentials) {
        // CURLOPT_USERPWD unset also drops CURLOPT_USERNAME and CURLOPT_PASSWORD.
        if (transfer.set(CURLOPT_USERPWD, none) == Prep::failed) return Prep::failed;
        if (c.httpauth == 0) return Prep::ok;
        if (transfer.set(CURLOPT_AWS_SIGV4, none) == Prep::failed) return Prep::failed;
        return transfer.set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    if (!c.url_user.empty() && transfer.set(CURLOPT_USERNAME, c.url_user.c_str()) == Prep::failed) return Prep::failed;
    if (!c.url_password.empty() && transfer.set(CURLOPT_PASSWORD, c.url_password.c_str()) == Prep::failed)
        return Prep::failed;
    if (c.httpauth == 0) return Prep::ok;
    if (transfer.set(CURLOPT_HTTPAUTH, c.httpauth) == Prep::failed ||
        transfer.set(CURLOPT_USERPWD, c.userpwd.c_str()) == Prep::failed)
        return Prep::failed;
    if (!c.aws_sigv4.empty()) return transfer.set(CURLOPT_AWS_SIGV4, c.aws_sigv4.c_str());
    return Prep::ok;
}

}  // namespace

bool is_followed_status(long code) { return code >= 300 && code < 400 && code != 304; }

Prep perform_transfer(const RequestObject &req, Transfer &transfer, ResponseCapture &response) {
    CURL *easy = transfer.easy.get();
    Origin origin;  // of the request's URL, taken apart at the first redirect
    bool dropped_body = false;    // the method became a GET
    HeaderList hop_headers;       // the header list of the hops after the first
    std::string url;              // the URL of the current hop after the first
    int followed = 0;             // redirects followed
    for (int hops = 0;; ++hops) {
        CURLcode rc = run_easy(transfer);
        if (rc != CURLE_OK) {
            response.store(easy, hops, rc);
            if (rc != CURLE_WRITE_ERROR || !response.record_stop()) record_transfer_failure(rc, transfer);
            return Prep::failed;
        }
        long code = 0;
        char *location = nullptr;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
        if (!req.follow_redirects || !is_followed_status(code) || !location) break;
        if (hops >= req.max_redirects) {
            response.store(easy, hops, CURLE_TOO_MANY_REDIRECTS);
            return curl_failure(CURLE_TOO_MANY_REDIRECTS);
        }

        std::string next_url = location;
        Origin current, next;
        Parse here = origin_of(hops == 0 ? transfer.url.get() : url.c_str(), current);
        if (hops == 0) origin = current;
        Parse there = origin_of(next_url.c_str(), next);
        // A URL that libcurl sent but that cannot be taken apart here has no
        // origin to keep credentials with: its redirects are not followed.
        if (hops == 0 && here == Parse::invalid) break;
        if (here == Parse::out_of_memory || there == Parse::out_of_memory) {
            response.store(easy, hops, CURLE_OUT_OF_MEMORY);
            return curl_failure(CURLE_OUT_OF_MEMORY);
        }
        if (transfer.credentials.present && current.scheme == "https" && next.scheme == "http") {
            response.store(easy, hops);
            ac_set_error("api_request: refusing to follow a redirect from https to http with credentials");
            return Prep::failed;
        }
        // Only HTTP and HTTPS, also where a redirect leads.
        if (there == Parse::ok && next.scheme != "http" && next.scheme != "https") {
            response.store(easy, hops, CURLE_UNSUPPORTED_PROTOCOL);
            return curl_failure(CURLE_UNSUPPORTED_PROTOCOL);
        }
        bool same_origin = there == Parse::ok && next == origin;

        if (!dropped_body) {
            bool head = req.method == Method::head;
            bool post = req.method == Method::post;
            if ((code == 303 && !head) || ((code == 301 || code == 302) && post)) {
                dropped_body = true;
                if (transfer.set(CURLOPT_CUSTOMREQUEST, static_cast<const char *>(nullptr)) == Prep::failed ||
                    transfer.set(CURLOPT_HTTPGET, 1L) == Prep::failed) {
                    response.store(easy, hops, CURLE_OUT_OF_MEMORY);
                    return curl_failure(CURLE_OUT_OF_MEMORY);
                }
            }
        }

        // The hop's header list: the request's own, less the lines that stay
        // with the origin and, once the body is gone, those that describe it.
        HeaderList list;
        for (curl_slist *l = transfer.headers.get(); l; l = l->next) {
            std::string name = line_name(l->data);
            if (!same_origin && (name == "host" || transfer.credentials.is_credential_header(name.data(), name.size())))
                continue;
            if (dropped_body && describes_body(name)) continue;
            if (!list.append(l->data)) {
                response.store(easy, hops, CURLE_OUT_OF_MEMORY);
                return curl_failure(CURLE_OUT_OF_MEMORY);
            }
        }
        hop_headers.swap(list);
        if (transfer.set(CURLOPT_HTTPHEADER, hop_headers.get()) == Prep::failed ||
            set_credential_options(transfer, same_origin) == Prep::failed ||
            // The next hop's URL is parsed from its text, not the first hop's.
            transfer.set(CURLOPT_CURLU, static_cast<CURLU *>(nullptr)) == Prep::failed ||
            transfer.set(CURLOPT_URL, next_url.c_str()) == Prep::failed) {
            // A transfer ran: the failure is reported as one of libcurl's.
            response.store(easy, hops, CURLE_OUT_OF_MEMORY);
            return curl_failure(CURLE_OUT_OF_MEMORY);
        }
        // A body streamed from a file goes out again from its start.
        if (!dropped_body && transfer.body.sent && transfer.body.kind == BodyKind::file &&
            ::lseek(transfer.body.file.fd, 0, SEEK_SET) < 0) {
            response.store(easy, hops, CURLE_SEND_FAIL_REWIND);
            return curl_failure(CURLE_SEND_FAIL_REWIND);
        }
        url = next_url;
        response.next_hop(easy);
        ++followed;
    }
    response.store(easy, followed);
    return response.hand_over_held() ? Prep::ok : Prep::failed;
}

}  // namespace ac
