// OAuth 1.0 request signing (RFC 5849): the signature base string, the
// HMAC-SHA1, HMAC-SHA256 and PLAINTEXT signatures and the protocol
// parameters that carry them.
#ifndef AC_AUTH_OAUTH1_H
#define AC_AUTH_OAUTH1_H

#include <curl/curl.h>

#include "secret.h"

namespace ac {

// The members of an "oauth1" auth object, already substituted. Every text
// may be nullptr, which counts as "".
struct OAuth1Credentials {
    const char *consumer_key = nullptr;
    const char *consumer_secret = nullptr;
    const char *token = nullptr;
    const char *token_secret = nullptr;
    const char *signature_method = nullptr;  // "" means HMAC-SHA1; matched ignoring case
    const char *timestamp = nullptr;         // "" means now
    const char *nonce = nullptr;             // "" means a new random one
    const char *version = nullptr;           // sent as oauth_version when not ""
    const char *realm = nullptr;             // sent in the header when not ""
};

// The request as it is signed: its method, its URL (query included) and,
// when the body is application/x-www-form-urlencoded, that body.
struct OAuth1Target {
    const char *method = "GET";
    const char *url = "";
    const char *form_body = nullptr;
};

enum class OAuth1Status { ok, unsupported_method, invalid_url, no_random };

// RFC 5849 section 3.6: every byte but ALPHA, DIGIT, '-', '.', '_' and '~'
// as %XX with upper-case hex digits; appends to out.
void oauth1_percent_encode(const char *text, size_t len, SecretString &out);

// The signature base string (section 3.4.1) of target with the protocol
// parameters of credentials and the given timestamp and nonce.
OAuth1Status oauth1_base_string(const OAuth1Credentials &credentials, const OAuth1Target &target,
                                const char *timestamp, const char *nonce, Secret &out,
                                CURLUcode *url_error = nullptr);

// The protocol parameters with their signature. As a header value
// ("OAuth realm=\"..\",oauth_consumer_key=\"..\",..") when in_header, else
// as query pairs ("oauth_consumer_key=..&..&oauth_signature=..") to append
// to the URL's query. When the URL cannot be parsed, url_error (if given)
// receives libcurl's reason.
OAuth1Status oauth1_sign(const OAuth1Credentials &credentials, const OAuth1Target &target, bool in_header,
                         Secret &out, CURLUcode *url_error = nullptr);

}  // namespace ac

#endif
