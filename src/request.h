// The request object and the transfer it becomes: what api_request reads from
// the JSON text, and the libcurl resources that carry it until the transfer
// ends. Each step records its own message when it fails.
#ifndef AC_REQUEST_H
#define AC_REQUEST_H

#include <curl/curl.h>
#include <yyjson.h>

#include "alloc.h"
#include "credentials.h"
#include "curl_owners.h"
#include "json.h"

namespace ac {

// Outcome of one preparing step: ready, or failed with a message recorded.
enum class Prep { ok, failed };

// The members of one request object, read once. Strings point into doc,
// except the URL and the body, which are substituted copies.
struct RequestObject {
    Doc doc;
    yyjson_val *root = nullptr;
    MemPtr url;
    const char *method = "GET";
    MemPtr body;
    const char *body_type = "raw";
    int timeout_s = 30;
    int follow_redirects = 1;
    int insecure = 0;
    yyjson_val *headers = nullptr;
    yyjson_val *auth = nullptr;
};

// Everything handed to libcurl for one transfer; libcurl keeps pointers to
// the header list and reads the URL and the body until the transfer ends.
struct Transfer {
    Easy easy;
    HeaderList headers;
    MemPtr url;  // the URL as sent (auth may add to its query)
    Credentials credentials;

    // Sets one option; a failed copy of a string option is remembered, so that
    // the request never goes out without it.
    template <class T>
    void set(CURLoption option, T value) {
        if (curl_easy_setopt(easy.get(), option, value) == CURLE_OUT_OF_MEMORY) options_out_of_memory = true;
    }
    bool options_out_of_memory = false;
};

// Parses config_json and reads its members, substituting the URL and body.
Prep read_request_object(const char *config_json, RequestObject &req);

// Opens the easy handle of the transfer and takes the URL to send.
Prep open_transfer(const RequestObject &req, Transfer &transfer);

// The user's header lines, then the Content-Type that the body type implies
// when the user named none.
Prep build_headers(const RequestObject &req, Transfer &transfer);

// URL, header list, timeouts, redirects, protocols, TLS checks, the method and
// the body.
Prep set_request_options(const RequestObject &req, Transfer &transfer);

// A header line whose name or value would break the request's framing is
// refused, naming the header but never showing its value.
Prep check_header(const char *name, const char *value);
Prep append_header_line(HeaderList &headers, const char *line);

// Bodies (request_body.cpp): the Content-Type line a body type implies, or
// nullptr; and the body handed to libcurl.
const char *implied_content_type(const char *body_type);
void set_body(Transfer &transfer, const char *body);

}  // namespace ac

#endif
