// OAuth 1.0 request signing (RFC 5849): normalises the request, builds the
// signature base string, signs it with libcrypto and formats the protocol
// parameters for the Authorization header or the query.
#include "auth_oauth1.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <strings.h>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "apiclient.h"

namespace ac {
namespace {

// Lets the optional C strings be treated as text throughout: null and "" give the same result, so
// tests such as `*or_empty(c.token)` cover both.
const char *or_empty(const char *s) { return s ? s : ""; }

// Frees the URL handle on every way out of build_base_string, early error returns and exceptions
// included.
struct UrlDeleter {
    void operator()(CURLU *u) const { curl_url_cleanup(u); }
};
// Strings handed out by curl_url_get belong to the caller and must go back through curl_free, not
// free or delete.
struct CurlStrDeleter {
    void operator()(char *s) const { curl_free(s); }
};
using CurlStr = std::unique_ptr<char, CurlStrDeleter>;

// A null result means the part is absent or could not be read; the caller decides which parts it
// can do without. With flags 0 libcurl neither fills in a default port nor decodes the text, so
// the query arrives still encoded, as form_decode expects.
CurlStr url_part(CURLU *u, CURLUPart part) {
    char *s = nullptr;
    if (curl_url_get(u, part, &s, 0) != CURLUE_OK) return CurlStr();
    return CurlStr(s);
}

// Returns -1 for anything but a hex digit, which form_decode uses to tell a real escape from a
// stray '%'.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// application/x-www-form-urlencoded decoding: '+' is a blank, %XX a byte; a
// '%' without two hex digits stays as it is.
void form_decode(const char *text, size_t len, Secret &out) {
    // Clears first, so a caller can reuse one buffer for many pieces. "a%3Db+c" becomes "a=b c",
    // while "100%" and "%4" come out unchanged because the length test fails before the digits are
    // read.
    out.clear();
    for (size_t i = 0; i < len; ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < len && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            // Skips the two digits just used; the loop's own increment steps past the '%'.
            i += 2;
        } else {
            out.push_back(c);
        }
    }
}

using Param = std::pair<Secret, Secret>;  // encoded name, encoded value

// Encodes both halves on entry, because the sort in build_base_string has to compare encoded text,
// not the raw names and values. Lengths are passed explicitly since a decoded %00 may put a zero
// byte inside the text.
void add_param(std::vector<Param> &params, const char *name, size_t name_len, const char *value, size_t value_len) {
    Param p;
    oauth1_percent_encode(name, name_len, p.first);
    oauth1_percent_encode(value, value_len, p.second);
    params.push_back(std::move(p));
}

void add_param(std::vector<Param> &params, const char *name, const char *value) {
    add_param(params, name, std::strlen(name), value, std::strlen(value));
}

// Splits a form-encoded text into decoded pairs (section 3.4.1.3.1); a pair
// without '=' has the empty value, an empty piece is skipped.
void add_form_params(std::vector<Param> &params, const char *text) {
    Secret name, value;
    const char *p = text;
    // For "a=1&&b" this adds (a, 1), skips the empty piece and adds (b, ""). Decoding comes after
    // the splitting, so an escaped %26 or %3D stays part of a name or value.
    while (*p) {
        const char *end = std::strchr(p, '&');
        if (!end) end = p + std::strlen(p);
        if (end > p) {
            // The search is bounded by the piece, so an '=' in a later pair is not picked up. Only
            // the first one splits: "a=b=c" gives the name a and the value "b=c".
            const char *eq = static_cast<const char *>(std::memchr(p, '=', static_cast<size_t>(end - p)));
            const char *name_end = eq ? eq : end;
            form_decode(p, static_cast<size_t>(name_end - p), name);
            // Both branches must set value, as the buffer still holds the previous pair's text.
            if (eq)
                form_decode(eq + 1, static_cast<size_t>(end - eq - 1), value);
            else
                value.clear();
            add_param(params, name.data(), name.size(), value.data(), value.size());
        }
        // Steps over the '&', or stays on the terminating zero so that the loop ends.
        p = *end ? end + 1 : end;
    }
}

enum class Method { hmac_sha1, hmac_sha256, plaintext };

// Null or empty text selects HMAC-SHA1, and case is ignored. On false, method is left unset and
// must not be read.
bool parse_method(const char *text, Method &method) {
    text = or_empty(text);
    if (!*text || strcasecmp(text, "HMAC-SHA1") == 0)
        method = Method::hmac_sha1;
    else if (strcasecmp(text, "HMAC-SHA256") == 0)
        method = Method::hmac_sha256;
    else if (strcasecmp(text, "PLAINTEXT") == 0)
        method = Method::plaintext;
    else
        return false;
    return true;
}

// Gives the spelling that is both signed and sent, so a configured "hmac-sha1" goes out as
// "HMAC-SHA1".
const char *method_name(Method m) {
    switch (m) {
    case Method::hmac_sha1: return "HMAC-SHA1";
    case Method::hmac_sha256: return "HMAC-SHA256";
    case Method::plaintext: return "PLAINTEXT";
    }
    return "HMAC-SHA1";
}

// The protocol parameters that are signed (all but oauth_signature), in the
// order in which they are sent. Empty optional ones are left out.
std::vector<std::pair<const char *, const char *>> protocol_params(const OAuth1Credentials &c, Method method,
                                                                   const char *timestamp, const char *nonce) {
    // The pairs borrow their pointers from c, timestamp and nonce, which must outlive the result.
    // It is called once for the base string and once for the output; both calls need the same
    // arguments, or the server would check the signature against other values than those signed.
    std::vector<std::pair<const char *, const char *>> out;
    out.emplace_back("oauth_consumer_key", or_empty(c.consumer_key));
    if (*or_empty(c.token)) out.emplace_back("oauth_token", c.token);
    out.emplace_back("oauth_signature_method", method_name(method));
    out.emplace_back("oauth_timestamp", timestamp);
    out.emplace_back("oauth_nonce", nonce);
    if (*or_empty(c.version)) out.emplace_back("oauth_version", c.version);
    return out;
}

OAuth1Status build_base_string(const OAuth1Credentials &c, Method method, const OAuth1Target &target,
                               const char *timestamp, const char *nonce, Secret &out, CURLUcode *url_error) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) throw std::bad_alloc();
    // PATH_AS_IS keeps dot segments such as "/a/../b" from being collapsed, so the path is signed
    // as written. NON_SUPPORT_SCHEME accepts schemes that libcurl itself cannot transfer.
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, or_empty(target.url), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
    if (rc != CURLUE_OK) {
        if (url_error) *url_error = rc;
        return OAuth1Status::invalid_url;
    }
    CurlStr scheme = url_part(u.get(), CURLUPART_SCHEME);
    CurlStr host = url_part(u.get(), CURLUPART_HOST);
    if (!scheme || !host) {
        if (url_error) *url_error = CURLUE_OUT_OF_MEMORY;
        return OAuth1Status::invalid_url;
    }
    CurlStr port = url_part(u.get(), CURLUPART_PORT);
    CurlStr path = url_part(u.get(), CURLUPART_PATH);
    CurlStr query = url_part(u.get(), CURLUPART_QUERY);

    // Section 3.4.1.2: lower-case scheme and host, the port only when it is
    // not the scheme's default, the path as it stands ("/" when empty).
    Secret uri;
    for (const char *p = scheme.get(); *p; ++p) uri.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
    uri.append("://");
    for (const char *p = host.get(); *p; ++p) uri.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
    if (port) {
        // The colon is part of the comparison so that "https:" does not pass as "http". An https
        // URL with port 443 loses the port, while http with 443 or 8080 keeps it.
        bool is_default = (uri.compare(0, 5, "http:") == 0 && std::strcmp(port.get(), "80") == 0) ||
                          (uri.compare(0, 6, "https:") == 0 && std::strcmp(port.get(), "443") == 0);
        if (!is_default) {
            uri.push_back(':');
            uri.append(port.get());
        }
    }
    uri.append(path && *path.get() ? path.get() : "/");

    std::vector<Param> params;
    if (query) add_form_params(params, query.get());
    if (target.form_body) add_form_params(params, target.form_body);
    for (const auto &p : protocol_params(c, method, timestamp, nonce)) add_param(params, p.first, p.second);
    // Orders by encoded name, then by encoded value, so repeated names get a defined order. Query,
    // body and protocol parameters are sorted together, whatever their source.
    std::sort(params.begin(), params.end());

    Secret normalized;
    for (size_t i = 0; i < params.size(); ++i) {
        if (i) normalized.push_back('&');
        normalized.append(params[i].first);
        normalized.push_back('=');
        normalized.append(params[i].second);
    }

    // Cleared only after the URL was accepted; on invalid_url the caller's text is untouched.
    out.clear();
    const char *m = or_empty(target.method);
    for (const char *p = m; *p; ++p) out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*p))));
    out.push_back('&');
    oauth1_percent_encode(uri.data(), uri.size(), out);
    out.push_back('&');
    // This is a second encoding on top of the one in add_param: the value "a b" was stored as
    // "a%20b" and appears here as "a%2520b". The joining '=' and '&' become %3D and %26, leaving
    // just two bare '&' in the base string, around the URI.
    oauth1_percent_encode(normalized.data(), normalized.size(), out);
    return OAuth1Status::ok;
}

void base64(const unsigned char *data, size_t len, Secret &out) {
    Secret encoded;
    // Four characters per started group of three bytes, plus one for the zero that EVP_EncodeBlock
    // writes. A 20-byte SHA-1 digest needs 4 * 7 + 1 = 29, a 32-byte SHA-256 digest 4 * 11 + 1 =
    // 45.
    encoded.resize(4 * ((len + 2) / 3) + 1);
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&encoded[0]), data, static_cast<int>(len));
    // The returned count leaves out the terminating zero, so this trims it: 29 becomes 28.
    encoded.resize(n > 0 ? static_cast<size_t>(n) : 0);
    out = encoded;
}

// PLAINTEXT uses the key itself as the signature and ignores base; the HMAC methods return the
// base64 form of the digest.
void signature(Method method, const Secret &key, const Secret &base, Secret &out) {
    if (method == Method::plaintext) {
        out = key;
        return;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    const EVP_MD *md_type = method == Method::hmac_sha256 ? EVP_sha256() : EVP_sha1();
    if (!HMAC(md_type, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(base.data()),
              base.size(), md, &md_len))
        throw std::bad_alloc();
    base64(md, md_len, out);
    secure_zero(md, sizeof md);
}

}  // namespace

// Appends to out without clearing it, which lets callers build a string piece by piece. Letters,
// digits and "-._~" pass through, every other byte becomes '%' and two upper-case digits; a blank
// gives %20, not '+'.
void oauth1_percent_encode(const char *text, size_t len, SecretString &out) {
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < len; ++i) {
        // Unsigned, so that for bytes from 0x80 up the shift below yields an index from 0 to 15,
        // not a negative one.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
}

// Uses the timestamp and nonce passed in, not those in the credentials, and generates neither;
// null counts as empty. The same inputs therefore give the same base string.
OAuth1Status oauth1_base_string(const OAuth1Credentials &credentials, const OAuth1Target &target,
                                const char *timestamp, const char *nonce, Secret &out, CURLUcode *url_error) {
    Method method;
    if (!parse_method(credentials.signature_method, method)) return OAuth1Status::unsupported_method;
    return build_base_string(credentials, method, target, or_empty(timestamp), or_empty(nonce), out, url_error);
}

OAuth1Status oauth1_sign(const OAuth1Credentials &c, const OAuth1Target &target, bool in_header, Secret &out,
                         CURLUcode *url_error) {
    Method method;
    if (!parse_method(c.signature_method, method)) return OAuth1Status::unsupported_method;

    // The base string and the output both read this buffer, so a supplied timestamp cut to its 31
    // characters is still signed as it is sent.
    char timestamp[32];
    if (*or_empty(c.timestamp))
        std::snprintf(timestamp, sizeof timestamp, "%s", c.timestamp);
    else
        std::snprintf(timestamp, sizeof timestamp, "%lld", static_cast<long long>(ac_now_secs()));
    Secret made_nonce;
    const char *nonce = or_empty(c.nonce);
    // A supplied nonce is used as given. Otherwise 16 random bytes become 32 hex digits, and
    // made_nonce has to live until the output is written because nonce points into it.
    if (!*nonce) {
        unsigned char raw[16];
        if (RAND_bytes(raw, sizeof raw) != 1) return OAuth1Status::no_random;
        static const char hex[] = "0123456789abcdef";
        for (unsigned char b : raw) {
            made_nonce.push_back(hex[b >> 4]);
            made_nonce.push_back(hex[b & 15]);
        }
        nonce = made_nonce.c_str();
    }

    Secret base;
    // Runs for PLAINTEXT too, so a bad URL is reported whatever the method. The error returns up
    // to here leave out unchanged.
    OAuth1Status status = build_base_string(c, method, target, timestamp, nonce, base, url_error);
    if (status != OAuth1Status::ok) return status;

    // Section 3.4.2: the key is the encoded consumer secret, '&' and the
    // encoded token secret, also when either is empty.
    Secret key;
    const char *consumer_secret = or_empty(c.consumer_secret), *token_secret = or_empty(c.token_secret);
    oauth1_percent_encode(consumer_secret, std::strlen(consumer_secret), key);
    // The secrets are encoded, so this is the only bare '&' in the key. With no token secret the
    // key still ends in it, as in "abc&".
    key.push_back('&');
    oauth1_percent_encode(token_secret, std::strlen(token_secret), key);
    Secret sig;
    signature(method, key, base, sig);

    auto params = protocol_params(c, method, timestamp, nonce);
    // Added after signing, since the signature cannot cover itself. The pair points into sig,
    // which must not change from here on.
    params.emplace_back("oauth_signature", sig.c_str());
    out.clear();
    if (in_header) {
        // Section 3.5.1: values encoded and quoted, pairs separated by commas.
        out.append("OAuth ");
        bool first = true;
        // The realm appears only in the header form and is not among the signed parameters, as RFC
        // 5849 excludes it from the base string.
        if (*or_empty(c.realm)) {
            out.append("realm=\"");
            oauth1_percent_encode(c.realm, std::strlen(c.realm), out);
            out.push_back('"');
            first = false;
        }
        for (const auto &p : params) {
            if (!first) out.push_back(',');
            first = false;
            out.append(p.first);
            out.append("=\"");
            oauth1_percent_encode(p.second, std::strlen(p.second), out);
            out.push_back('"');
        }
    } else {
        // The names are fixed and need no encoding, but the values do: base64 may contain '+', '/'
        // and '=', and a PLAINTEXT signature has an '&' that would otherwise split the query.
        for (size_t i = 0; i < params.size(); ++i) {
            if (i) out.push_back('&');
            out.append(params[i].first);
            out.push_back('=');
            oauth1_percent_encode(params[i].second, std::strlen(params[i].second), out);
        }
    }
    return OAuth1Status::ok;
}

}  // namespace ac
