// The request object and the transfer it becomes: what api_request reads from
// the JSON text, and the libcurl resources that carry it until the transfer
// ends. Each step records its own message when it fails.
#ifndef AC_REQUEST_H
#define AC_REQUEST_H

#include <cstddef>
#include <cstring>

#include <curl/curl.h>
#include <yyjson.h>

#include "alloc.h"
#include "credentials.h"
#include "curl_owners.h"
#include "json.h"

namespace ac {

// Outcome of one preparing step: ready, or failed with a message recorded.
enum class Prep { ok, failed };

// The rows of the method table; `custom` is any other token, sent as written.
enum class Method { get, post, put, patch, del, head, options, custom };

// The bound of a response body when the request object names none: 1 GiB.
constexpr size_t kDefaultMaxResponseBytes = size_t{1} << 30;

// The members of one request object, read once. Strings point into doc,
// except the URL and the body, which are substituted copies.
struct RequestObject {
    Doc doc;
    yyjson_val *root = nullptr;
    MemPtr url;
    const char *method_name = "GET";
    Method method = Method::get;
    MemPtr body;
    const char *body_type = "raw";
    yyjson_val *form = nullptr;   // "urlencoded": [{"key","value"}]
    yyjson_val *parts = nullptr;  // "multipart": [{"name","value"}] or [{"name","file",...}]
    const char *body_file = nullptr;
    // Where body and part files come from: relative paths against file_dir
    // (else file_root, else the current directory); with file_root, only
    // files whose real path lies inside it; none at all when !local_files.
    const char *file_dir = nullptr;
    const char *file_root = nullptr;
    bool local_files = true;
    long timeout_ms = 30000;
    long connect_timeout_ms = 10000;
    int follow_redirects = 1;
    int max_redirects = 50;
    int insecure = 0;
    // The most decoded body bytes taken in; 0 takes any number.
    size_t max_response_bytes = kDefaultMaxResponseBytes;
    int request_head = 0;  // record the request head as sent
    const char *proxy = nullptr;
    const char *ca_file = nullptr;
    const char *ca_path = nullptr;
    const char *client_cert = nullptr;
    const char *client_key = nullptr;
    const char *client_key_password = nullptr;
    yyjson_val *headers = nullptr;
    yyjson_val *auth = nullptr;
};

// A regular file that a body streams from disk, read as libcurl asks.
struct FileSource {
    FileSource() = default;
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;
    ~FileSource();
    int fd = -1;
    curl_off_t size = 0;
};

enum class BodyKind { text, file, mime };

// The body as it goes out, and what owns its bytes until the transfer ends.
struct Body {
    bool sent = false;  // whether the method and the content send one
    BodyKind kind = BodyKind::text;
    const char *text = "";  // text bodies: the request's body or owned_text
    size_t text_len = 0;
    MemPtr owned_text;
    FileSource file;
    Mime mime;
    // The Content-Type line that the body type implies, or nullptr.
    const char *content_type = nullptr;
    bool empty() const { return kind == BodyKind::text ? text_len == 0 : kind == BodyKind::file && file.size == 0; }
};

// Everything handed to libcurl for one transfer; libcurl keeps pointers to
// the header list, the body and the error buffer until the transfer ends.
struct Transfer {
    char error_text[CURL_ERROR_SIZE] = "";
    Body body;
    HeaderList headers;
    MemPtr url;  // the URL as sent (auth may add to its query)
    // libcurl's parse of url, which libcurl takes in place of parsing the
    // text again; whatever changes url drops it.
    Url parsed_url;
    Credentials credentials;
    bool shared = false;  // joined the library's share object (share.cpp)
    Easy easy;   // last, so that it is cleaned up before what it points to

    // Sets one option and checks it there: a refusal records the failure,
    // "out of memory" when libcurl could not copy a string.
    template <class T>
    Prep set(CURLoption option, T value) {
        return check_option(curl_easy_setopt(easy.get(), option, value));
    }
    static Prep check_option(CURLcode rc);
};

// Parses config_json and reads its members, substituting the URL and body.
Prep read_request_object(const char *config_json, RequestObject &req);

// Opens the easy handle of the transfer and takes the URL to send,
// normalised, with its user information as the credentials.
Prep open_transfer(const RequestObject &req, Transfer &transfer);

// Bodies (request_body.cpp): builds the body the method sends, if any.
Prep prepare_body(const RequestObject &req, Transfer &transfer);
// Hands the prepared body to libcurl.
Prep attach_body(Transfer &transfer);

// Header lines (request_headers.cpp): the user's, then the Content-Type that
// the body implies, the User-Agent and the suppressed libcurl defaults.
Prep build_headers(const RequestObject &req, Transfer &transfer);

// URL, header list, timeouts, redirects, protocols, TLS, session defaults,
// the method and the body.
Prep set_request_options(const RequestObject &req, Transfer &transfer);

// Records the message of a transfer that failed with rc.
void record_transfer_failure(CURLcode rc, const Transfer &transfer);

// True when the len bytes at text are an HTTP token (RFC 9110 tchar+).
bool is_token(const char *text, size_t len);

// A header line whose name is no token, or whose value holds a control byte
// other than tab, could smuggle further header lines or a second request
// onto the wire: it is refused, naming the header (control bytes escaped)
// but never showing its value. value_len counts embedded NUL bytes.
Prep check_header(const char *name, size_t name_len, const char *value, size_t value_len);
inline Prep check_header(const char *name, const char *value) {
    return check_header(name, std::strlen(name), value, std::strlen(value));
}
Prep append_header_line(HeaderList &headers, const char *line);
// Appends the header line "name: value" whole; a blank value goes out as
// "name:" with nothing after it.
Prep append_header(HeaderList &headers, const char *name, const char *value);

// Writes text into dst of cap bytes with control bytes escaped (\r, \n, \t,
// \xHH), so that a message stays one line.
void escape_controls(char *dst, size_t cap, const char *text, size_t len);

}  // namespace ac

#endif
