// Request authentication: what the request object's "auth" adds to a
// transfer. Bearer, OAuth 2 and API-key header lines; basic, digest, NTLM
// and AWS Signature v4 through libcurl's credentials; OAuth 1.0 signatures
// (auth_oauth1.cpp); API keys and OAuth 2 tokens in the query. Every value
// is substituted like a header value, and every text that held a credential
// is zeroed before it is released.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <strings.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "alloc.h"
#include "apiclient.h"
#include "auth.h"
#include "auth_oauth1.h"
#include "env.h"
#include "json.h"
#include "secret.h"
#include "text.h"

namespace ac {

namespace {

constexpr size_t kTypeShown = 64;

Prep out_of_memory() {
    ac_set_error("api_request: out of memory");
    return Prep::failed;
}

// A substituted text that is zeroed before it is freed.
struct ZeroFree {
    void operator()(char *p) const {
        if (!p) return;
        secure_zero(p, std::strlen(p));
        std::free(p);
    }
};
using SecretPtr = std::unique_ptr<char, ZeroFree>;

// The auth object's first string member named key (or alt_key), substituted;
// fallback (as written) when there is none. False when memory ran out.
bool read_member(yyjson_val *auth, const char *key, const char *alt_key, const char *fallback, Secret &out) {
    const char *raw = json_obj_str(auth, key);
    if (!raw && alt_key) raw = json_obj_str(auth, alt_key);
    if (!raw) {
        out.assign(fallback);
        return true;
    }
    SecretPtr value(ac::env_substitute(raw));
    if (!value) return false;
    out.assign(value.get());
    return true;
}

// A switch of a Postman auth object: JSON true or false, or the text "true"
// or "false" (an import keeps values as text); anything else is fallback.
bool read_switch(yyjson_val *auth, const char *key, bool fallback) {
    yyjson_val *v = yyjson_obj_get(auth, key);
    if (yyjson_is_bool(v)) return yyjson_get_bool(v);
    if (yyjson_is_str(v)) {
        if (strcasecmp(yyjson_get_str(v), "true") == 0) return true;
        if (strcasecmp(yyjson_get_str(v), "false") == 0) return false;
    }
    return fallback;
}

// The text with control bytes shown as '?', cut to fit, so that a message
// that names it stays one line.
void shown_text(char *out, size_t cap, const char *text) {
    copy_cut(out, cap, text);
    for (char *p = out; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) *p = '?';
}

// Appends "name: value", whole, and marks the name as one that stays with
// the request's origin.
Prep add_credential_header(Transfer &transfer, const char *name, const char *value) {
    if (check_header(name, value) == Prep::failed) return Prep::failed;
    Prep result = append_header(transfer.headers, name, value);
    transfer.credentials.add_header_name(name);
    return result;
}

// libcurl's user and password for a scheme it negotiates itself; kept so that
// a redirect hop back to the origin can set them again.
Prep set_userpwd(Transfer &transfer, long httpauth, const Secret &user, const Secret &pass) {
    Credentials &c = transfer.credentials;
    c.httpauth = httpauth;
    c.userpwd.assign(user);
    c.userpwd.push_back(':');
    c.userpwd.append(pass);
    if (transfer.set(CURLOPT_HTTPAUTH, httpauth) == Prep::failed) return Prep::failed;
    return transfer.set(CURLOPT_USERPWD, c.userpwd.c_str());  // libcurl keeps its own copy
}

struct CurlFree {
    void operator()(char *p) const {
        if (p) secure_zero(p, std::strlen(p));
        curl_free(p);
    }
};
using CurlText = std::unique_ptr<char, CurlFree>;

Prep invalid_url(CURLUcode rc) {
    ac_set_error("api_request: invalid URL: %s", curl_url_strerror(rc));
    return Prep::failed;
}

// Adds pairs (already encoded: "a=b&c=d") to the query of the transfer's URL,
// before any fragment; the rest of the URL stays byte for byte.
Prep append_query(Transfer &transfer, const char *pairs) {
    const char *url = transfer.url.get();
    size_t url_len = std::strlen(url);
    const char *hash = std::strchr(url, '#');
    size_t head = hash ? static_cast<size_t>(hash - url) : url_len;
    const char *question = static_cast<const char *>(std::memchr(url, '?', head));
    const char *sep = !question ? "?" : (url[head - 1] == '?' || url[head - 1] == '&') ? "" : "&";
    size_t pairs_len = std::strlen(pairs), sep_len = std::strlen(sep);
    char *with = static_cast<char *>(mem_alloc(url_len + sep_len + pairs_len + 1));
    if (!with) return out_of_memory();
    std::memcpy(with, url, head);
    std::memcpy(with + head, sep, sep_len);
    std::memcpy(with + head + sep_len, pairs, pairs_len);
    std::memcpy(with + head + sep_len + pairs_len, url + head, url_len - head + 1);
    transfer.url.reset(with);
    transfer.parsed_url.reset();  // libcurl parses the URL with its new query
    return Prep::ok;
}

// Adds pairs (already encoded) to the end of the transfer's form body.
Prep append_form_body(Transfer &transfer, const char *pairs) {
    Body &body = transfer.body;
    size_t pairs_len = std::strlen(pairs), sep_len = body.text_len > 0 ? 1 : 0;
    char *with = static_cast<char *>(mem_alloc(body.text_len + sep_len + pairs_len + 1));
    if (!with) return out_of_memory();
    std::memcpy(with, body.text, body.text_len);
    if (sep_len) with[body.text_len] = '&';
    std::memcpy(with + body.text_len + sep_len, pairs, pairs_len + 1);
    body.owned_text.reset(with);
    body.text = with;
    body.text_len += sep_len + pairs_len;
    return Prep::ok;
}

// Adds name=value to the query, each percent-encoded as a whole (a value of
// "a&b=c#d" stays one value).
Prep append_query_pair(Transfer &transfer, const Secret &name, const Secret &value) {
    CurlText n(curl_easy_escape(nullptr, name.data(), static_cast<int>(name.size())));
    CurlText v(curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size())));
    if (!n || !v) return out_of_memory();
    Secret pair(n.get());
    pair.push_back('=');
    pair.append(v.get());
    return append_query(transfer, pair.c_str());
}

// ---- the kinds ------------------------------------------------------------

// Without a token (missing, empty or substituted to nothing) no
// Authorization is sent: a bare "Bearer " is no credential.
Prep apply_bearer(yyjson_val *auth, Transfer &transfer) {
    Secret token;
    if (!read_member(auth, "token", nullptr, "", token)) return out_of_memory();
    if (token.empty()) return Prep::ok;
    Secret value("Bearer ");
    value.append(token);
    return add_credential_header(transfer, "Authorization", value.c_str());
}

// basic, digest and ntlm: "username"/"password" as Postman names them, or the
// short "user"/"pass"; NTLM's "domain" goes before the user name.
Prep apply_user_password(yyjson_val *auth, Transfer &transfer, long httpauth) {
    Secret user, pass, domain;
    if (!read_member(auth, "user", "username", "", user) || !read_member(auth, "pass", "password", "", pass))
        return out_of_memory();
    // A digest response carries the user name as it is: it must not break
    // the Authorization line.
    if (httpauth == static_cast<long>(CURLAUTH_DIGEST) && check_header("Authorization", user.c_str()) == Prep::failed)
        return Prep::failed;
    if (httpauth == static_cast<long>(CURLAUTH_NTLM)) {
        if (!read_member(auth, "domain", nullptr, "", domain)) return out_of_memory();
        if (!domain.empty()) {
            domain.push_back('\\');
            domain.append(user);
            user = domain;
        }
    }
    return set_userpwd(transfer, httpauth, user, pass);
}

// The hex digest of text by a digest algorithm's hash ("MD5", "SHA-256",
// "SHA-512-256"); false when libcrypto failed.
bool hex_hash(const EVP_MD *md, const char *text, size_t len, Secret &out) {
    unsigned char raw[EVP_MAX_MD_SIZE];
    unsigned int raw_len = 0;
    if (EVP_Digest(text, len, raw, &raw_len, md, nullptr) != 1) return false;
    static const char hex[] = "0123456789abcdef";
    out.clear();
    for (unsigned int i = 0; i < raw_len; ++i) {
        out.push_back(hex[raw[i] >> 4]);
        out.push_back(hex[raw[i] & 15]);
    }
    secure_zero(raw, sizeof raw);
    return true;
}

// The request target of the transfer's URL (path and query), as a digest
// response names it; false when the URL cannot be parsed.
bool request_target(const Transfer &transfer, std::string &out) {
    std::unique_ptr<CURLU, void (*)(CURLU *)> u(curl_url(), curl_url_cleanup);
    if (!u) throw std::bad_alloc();
    if (curl_url_set(u.get(), CURLUPART_URL, transfer.url.get(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) !=
        CURLUE_OK)
        return false;
    char *path = nullptr, *query = nullptr;
    if (curl_url_get(u.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK) return false;
    out = path;
    curl_free(path);
    if (curl_url_get(u.get(), CURLUPART_QUERY, &query, 0) == CURLUE_OK) {
        out.append("?").append(query);
        curl_free(query);
    }
    return true;
}

// Digest with the realm and nonce given: the Authorization is computed up
// front (RFC 7616, as Postman computes it) and sent on the first request;
// libcurl's challenge exchange is not used. "algorithm" MD5 (default),
// SHA-256 or SHA-512-256, each also "-sess"; "qop" "", "auth" or
// "auth-int"; "nonceCount", "clientNonce" and "opaque" sent as given.
Prep apply_digest_up_front(yyjson_val *auth, Transfer &transfer, const char *method, const Secret &user,
                           const Secret &pass, const Secret &realm, const Secret &nonce) {
    Secret algorithm, qop, nc, cnonce, opaque;
    if (!read_member(auth, "algorithm", nullptr, "", algorithm) || !read_member(auth, "qop", nullptr, "", qop) ||
        !read_member(auth, "nonceCount", nullptr, "", nc) || !read_member(auth, "clientNonce", nullptr, "", cnonce) ||
        !read_member(auth, "opaque", nullptr, "", opaque))
        return out_of_memory();
    if (algorithm.empty()) algorithm.assign("MD5");
    std::string base(algorithm.c_str());
    bool sess = base.size() > 5 && strcasecmp(base.c_str() + base.size() - 5, "-sess") == 0;
    if (sess) base.resize(base.size() - 5);
    const EVP_MD *md = strcasecmp(base.c_str(), "MD5") == 0           ? EVP_md5()
                       : strcasecmp(base.c_str(), "SHA-256") == 0     ? EVP_sha256()
                       : strcasecmp(base.c_str(), "SHA-512-256") == 0 ? EVP_sha512_256()
                                                                       : nullptr;
    if (!md) {
        char shown[kTypeShown];
        shown_text(shown, sizeof shown, algorithm.c_str());
        ac_set_error("api_request: unsupported digest algorithm '%s'", shown);
        return Prep::failed;
    }
    std::string uri;
    if (!request_target(transfer, uri)) return invalid_url(CURLUE_MALFORMED_INPUT);
    bool with_qop = qop == "auth" || qop == "auth-int";

    Secret a1, ha1, a2, ha2, line, response;
    a1.append(user).append(":").append(realm).append(":").append(pass);
    if (!hex_hash(md, a1.data(), a1.size(), ha1)) return out_of_memory();
    if (sess) {
        a1.assign(ha1).append(":").append(nonce).append(":").append(cnonce);
        if (!hex_hash(md, a1.data(), a1.size(), ha1)) return out_of_memory();
    }
    a2.append(method).append(":").append(uri.c_str());
    if (qop == "auth-int") {
        // The hash of the body held in memory; a streamed body counts as empty.
        Secret body_hash;
        const Body &b = transfer.body;
        bool held = b.sent && b.kind == BodyKind::text;
        if (!hex_hash(md, held ? b.text : "", held ? b.text_len : 0, body_hash)) return out_of_memory();
        a2.append(":").append(body_hash);
    }
    if (!hex_hash(md, a2.data(), a2.size(), ha2)) return out_of_memory();
    line.append(ha1).append(":").append(nonce).append(":");
    if (with_qop) line.append(nc).append(":").append(cnonce).append(":").append(qop).append(":");
    line.append(ha2);
    if (!hex_hash(md, line.data(), line.size(), response)) return out_of_memory();

    Secret value("Digest username=\"");
    value.append(user).append("\", realm=\"").append(realm).append("\", nonce=\"").append(nonce);
    value.append("\", uri=\"").append(uri.c_str()).append("\", algorithm=\"").append(algorithm).append("\"");
    if (with_qop) value.append(", qop=").append(qop);
    if (with_qop || strcasecmp(algorithm.c_str(), "MD5-sess") == 0) {
        if (!nc.empty()) value.append(", nc=").append(nc);
        value.append(", cnonce=\"").append(cnonce).append("\"");
    }
    value.append(", response=\"").append(response).append("\"");
    if (!opaque.empty()) value.append(", opaque=\"").append(opaque).append("\"");
    return add_credential_header(transfer, "Authorization", value.c_str());
}

// Digest: computed up front when the auth holds a realm and a nonce, else
// libcurl answers the server's challenge.
Prep apply_digest(yyjson_val *auth, const char *method, Transfer &transfer) {
    Secret user, pass, realm, nonce;
    if (!read_member(auth, "user", "username", "", user) || !read_member(auth, "pass", "password", "", pass) ||
        !read_member(auth, "realm", nullptr, "", realm) || !read_member(auth, "nonce", nullptr, "", nonce))
        return out_of_memory();
    if (realm.empty() || nonce.empty()) return apply_user_password(auth, transfer, static_cast<long>(CURLAUTH_DIGEST));
    return apply_digest_up_front(auth, transfer, method, user, pass, realm, nonce);
}

Prep apply_apikey(yyjson_val *auth, Transfer &transfer) {
    Secret name, value, in;
    if (!read_member(auth, "name", "key", "X-Api-Key", name) || !read_member(auth, "value", nullptr, "", value) ||
        !read_member(auth, "in", nullptr, "header", in))
        return out_of_memory();
    if (strcasecmp(in.c_str(), "query") == 0) return append_query_pair(transfer, name, value);
    return add_credential_header(transfer, name.c_str(), value.c_str());
}

// OAuth 2 with a token already obtained: "addTokenTo" header (default) or
// queryParams, "headerPrefix" (default Bearer; empty sends the bare token).
// Without a token nothing is sent, as Postman does.
Prep apply_oauth2(yyjson_val *auth, Transfer &transfer) {
    Secret token, add_to, prefix;
    if (!read_member(auth, "accessToken", nullptr, "", token) ||
        !read_member(auth, "addTokenTo", nullptr, "header", add_to) ||
        !read_member(auth, "headerPrefix", nullptr, "Bearer", prefix))
        return out_of_memory();
    if (token.empty()) return Prep::ok;
    if (strcasecmp(add_to.c_str(), "queryParams") == 0) return append_query_pair(transfer, "access_token", token);
    Secret value(prefix);
    if (!value.empty()) value.push_back(' ');
    value.append(token);
    return add_credential_header(transfer, "Authorization", value.c_str());
}

struct DigestFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

// The SHA-256 of a streamed body in hex, read from its file and rewound;
// libcurl hashes only a body it holds in memory. A multipart body, made by
// libcurl as it goes out, is "UNSIGNED-PAYLOAD". False when the file could
// not be read.
bool streamed_payload_hash(const Body &body, std::string &out) {
    if (body.kind != BodyKind::file) {
        out = "UNSIGNED-PAYLOAD";
        return true;
    }
    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
    char buf[65536];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(body.file.fd, buf, sizeof buf, at);
        if (n < 0) return false;
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(n)) != 1) return false;
        at += n;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return false;
    static const char hex[] = "0123456789abcdef";
    out.clear();
    for (unsigned int i = 0; i < len; ++i) out.append(1, hex[md[i] >> 4]).append(1, hex[md[i] & 15]);
    return true;
}

// The query in the canonical form of Signature v4, which libcurl signs as
// it is written: pairs sorted by name (then value), each name and value
// percent-encoded but for A-Z a-z 0-9 - _ . ~, "=" in every pair. The URL
// goes out with that query, so the server reads what was signed.
Prep canonical_query(Transfer &transfer) {
    std::string url = transfer.url.get();
    size_t hash = url.find('#');
    std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
    url.resize(std::min(hash, url.size()));
    size_t question = url.find('?');
    if (question == std::string::npos) return Prep::ok;
    std::string query = url.substr(question + 1);
    auto encode = [](const std::string &text) {
        static const char hex[] = "0123456789ABCDEF";
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                c = static_cast<unsigned char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
                i += 2;
            }
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
                out.push_back(static_cast<char>(c));
            else
                out.append(1, '%').append(1, hex[c >> 4]).append(1, hex[c & 15]);
        }
        return out;
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t start = 0; start <= query.size();) {
        size_t end = std::min(query.find('&', start), query.size());
        std::string piece = query.substr(start, end - start);
        if (!piece.empty()) {
            size_t eq = piece.find('=');
            pairs.emplace_back(encode(piece.substr(0, eq)), eq == std::string::npos ? "" : encode(piece.substr(eq + 1)));
        }
        start = end + 1;
    }
    std::sort(pairs.begin(), pairs.end());
    url.resize(question);
    for (size_t i = 0; i < pairs.size(); ++i) url.append(i ? "&" : "?").append(pairs[i].first).append("=").append(pairs[i].second);
    url.append(fragment);
    char *copy = static_cast<char *>(mem_alloc(url.size() + 1));
    if (!copy) return out_of_memory();
    std::memcpy(copy, url.c_str(), url.size() + 1);
    transfer.url.reset(copy);
    transfer.parsed_url.reset();
    return Prep::ok;
}

// AWS Signature Version 4, signed by libcurl; the provider text is
// "aws:amz:<region>:<service>", libcurl reading what is left out from the
// host name. A session token goes in X-Amz-Security-Token, which is signed.
Prep apply_awsv4(yyjson_val *auth, Transfer &transfer) {
    Secret access, secret, region, service, session;
    if (!read_member(auth, "accessKey", nullptr, "", access) || !read_member(auth, "secretKey", nullptr, "", secret) ||
        !read_member(auth, "region", nullptr, "", region) || !read_member(auth, "service", nullptr, "", service) ||
        !read_member(auth, "sessionToken", nullptr, "", session))
        return out_of_memory();
    if (std::strchr(region.c_str(), ':') || std::strchr(service.c_str(), ':')) {
        ac_set_error("api_request: invalid awsv4 region or service");
        return Prep::failed;
    }
    // The access key, region and service go into the Authorization line as
    // they are.
    for (const Secret *part : {&access, &region, &service})
        if (check_header("Authorization", part->c_str()) == Prep::failed) return Prep::failed;
    std::string provider = "aws:amz";
    if (!region.empty() || !service.empty()) provider.append(":").append(region.c_str());
    if (!service.empty()) provider.append(":").append(service.c_str());
    if (!session.empty() && add_credential_header(transfer, "X-Amz-Security-Token", session.c_str()) == Prep::failed)
        return Prep::failed;
    if (transfer.body.sent && transfer.body.kind != BodyKind::text) {
        std::string payload;
        if (!streamed_payload_hash(transfer.body, payload)) {
            ac_set_error("api_request: cannot read the body to sign it");
            return Prep::failed;
        }
        if (append_header(transfer.headers, "X-Amz-Content-Sha256", payload.c_str()) == Prep::failed)
            return Prep::failed;
        // The "Expect:" line that would leave libcurl's "100-continue" out
        // would be signed too: the body goes at once all the same.
        if (transfer.set(CURLOPT_EXPECT_100_TIMEOUT_MS, 0L) == Prep::failed) return Prep::failed;
    }
    if (canonical_query(transfer) == Prep::failed) return Prep::failed;
    if (set_userpwd(transfer, static_cast<long>(CURLAUTH_AWS_SIGV4), access, secret) == Prep::failed)
        return Prep::failed;
    transfer.credentials.aws_sigv4 = provider;
    return transfer.set(CURLOPT_AWS_SIGV4, provider.c_str());
}

bool is_form_body(const RequestObject &req) {
    if (strcasecmp(req.body_type, "form") == 0 || strcasecmp(req.body_type, "urlencoded") == 0) return true;
    if (!yyjson_is_obj(req.headers)) return false;
    yyjson_obj_iter iter = yyjson_obj_iter_with(req.headers);
    while (yyjson_val *key = yyjson_obj_iter_next(&iter)) {
        if (strcasecmp(yyjson_get_str(key), "Content-Type") != 0) continue;
        const char *v = yyjson_get_str(yyjson_obj_iter_get_val(key));
        return v && strncasecmp(v, "application/x-www-form-urlencoded", 33) == 0;
    }
    return false;
}

// OAuth 1.0: the signature covers the method, the URL with its query and a
// form body; the parameters go in the Authorization header unless
// "addParamsToHeader" is false, then in the query.
Prep apply_oauth1(const RequestObject &req, yyjson_val *auth, Transfer &transfer) {
    Secret consumer_key, consumer_secret, token, token_secret, method, timestamp, nonce, version, realm;
    if (!read_member(auth, "consumerKey", nullptr, "", consumer_key) ||
        !read_member(auth, "consumerSecret", nullptr, "", consumer_secret) ||
        !read_member(auth, "token", nullptr, "", token) ||
        !read_member(auth, "tokenSecret", nullptr, "", token_secret) ||
        !read_member(auth, "signatureMethod", nullptr, "HMAC-SHA1", method) ||
        !read_member(auth, "timestamp", nullptr, "", timestamp) || !read_member(auth, "nonce", nullptr, "", nonce) ||
        !read_member(auth, "version", nullptr, "", version) || !read_member(auth, "realm", nullptr, "", realm))
        return out_of_memory();
    OAuth1Credentials c;
    c.consumer_key = consumer_key.c_str();
    c.consumer_secret = consumer_secret.c_str();
    c.token = token.c_str();
    c.token_secret = token_secret.c_str();
    c.signature_method = method.c_str();
    c.timestamp = timestamp.c_str();
    c.nonce = nonce.c_str();
    c.version = version.c_str();
    c.realm = realm.c_str();
    OAuth1Target target;
    target.method = req.method_name;
    target.url = transfer.url.get();
    const Body &body = transfer.body;  // a form body is signed as it goes out
    if (body.sent && body.kind == BodyKind::text && is_form_body(req)) target.form_body = body.text;
    // "addParamsTo" header, query or body (a form body, else the query);
    // without it "addParamsToHeader" false means the query.
    Secret place;
    if (!read_member(auth, "addParamsTo", nullptr, "", place)) return out_of_memory();
    bool in_header = place.empty() ? read_switch(auth, "addParamsToHeader", true) : strcasecmp(place.c_str(), "header") == 0;
    bool in_body = strcasecmp(place.c_str(), "body") == 0 && target.form_body != nullptr;
    if (!in_header && !place.empty() && strcasecmp(place.c_str(), "query") != 0 && strcasecmp(place.c_str(), "body") != 0) {
        char shown[kTypeShown];
        shown_text(shown, sizeof shown, place.c_str());
        ac_set_error("api_request: unsupported OAuth 1.0 addParamsTo '%s'", shown);
        return Prep::failed;
    }

    Secret signed_params;
    CURLUcode url_rc = CURLUE_OK;
    switch (oauth1_sign(c, target, in_header, signed_params, &url_rc)) {
    case OAuth1Status::ok: break;
    case OAuth1Status::unsupported_method: {
        char shown[kTypeShown];
        shown_text(shown, sizeof shown, method.c_str());
        ac_set_error("api_request: unsupported OAuth 1.0 signature method '%s'", shown);
        return Prep::failed;
    }
    case OAuth1Status::invalid_url: return url_rc == CURLUE_OUT_OF_MEMORY ? out_of_memory() : invalid_url(url_rc);
    case OAuth1Status::no_random:
        ac_set_error("api_request: no random bytes for the OAuth 1.0 nonce");
        return Prep::failed;
    }
    if (in_body) return append_form_body(transfer, signed_params.c_str());
    if (!in_header) return append_query(transfer, signed_params.c_str());
    return add_credential_header(transfer, "Authorization", signed_params.c_str());
}

// Header names that the request object lists in "credential_headers", and
// whether any header line it sends carries credentials.
void note_user_credentials(const RequestObject &req, Transfer &transfer) {
    Credentials &c = transfer.credentials;
    yyjson_val *listed = yyjson_obj_get(req.root, "credential_headers");
    if (yyjson_is_arr(listed)) {
        yyjson_arr_iter iter = yyjson_arr_iter_with(listed);
        while (yyjson_val *v = yyjson_arr_iter_next(&iter))
            if (yyjson_is_str(v) && *yyjson_get_str(v)) c.add_header_name(yyjson_get_str(v));
    }
    if (!yyjson_is_obj(req.headers)) return;
    yyjson_obj_iter iter = yyjson_obj_iter_with(req.headers);
    while (yyjson_val *key = yyjson_obj_iter_next(&iter))
        if (c.is_credential_header(yyjson_get_str(key), yyjson_get_len(key))) c.present = true;
}

}  // namespace

// ---- Credentials ------------------------------------------------------------

void Credentials::add_header_name(const char *name) {
    std::string lower(name);
    for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const auto &n : header_names)
        if (n == lower) return;
    header_names.push_back(lower);
}

bool Credentials::is_credential_header(const char *name, size_t len) const {
    std::string lower(name, len);
    for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower == "authorization" || lower == "proxy-authorization" || lower == "cookie") return true;
    if (lower.find("api-key") != std::string::npos || lower.find("api_key") != std::string::npos ||
        lower.find("apikey") != std::string::npos)
        return true;
    for (const auto &n : header_names)
        if (n == lower) return true;
    return false;
}

// ---- the step ---------------------------------------------------------------

Prep apply_auth(const RequestObject &req, Transfer &transfer) {
    note_user_credentials(req, transfer);
    yyjson_val *auth = req.auth;
    if (!yyjson_is_obj(auth) || yyjson_obj_size(auth) == 0) return Prep::ok;
    const char *type = json_obj_str(auth, "type");
    if (!type || !*type || strcasecmp(type, "noauth") == 0) return Prep::ok;

    Prep result;
    if (strcasecmp(type, "bearer") == 0) {
        result = apply_bearer(auth, transfer);
    } else if (strcasecmp(type, "basic") == 0) {
        result = apply_user_password(auth, transfer, static_cast<long>(CURLAUTH_BASIC));
    } else if (strcasecmp(type, "digest") == 0) {
        result = apply_digest(auth, req.method_name, transfer);
    } else if (strcasecmp(type, "ntlm") == 0) {
        result = apply_user_password(auth, transfer, static_cast<long>(CURLAUTH_NTLM));
    } else if (strcasecmp(type, "apikey") == 0) {
        result = apply_apikey(auth, transfer);
    } else if (strcasecmp(type, "oauth2") == 0) {
        result = apply_oauth2(auth, transfer);
    } else if (strcasecmp(type, "awsv4") == 0) {
        result = apply_awsv4(auth, transfer);
    } else if (strcasecmp(type, "oauth1") == 0) {
        result = apply_oauth1(req, auth, transfer);
    } else {
        char shown[kTypeShown];
        shown_text(shown, sizeof shown, type);
        ac_set_error("api_request: unsupported auth type '%s'", shown);
        return Prep::failed;
    }
    if (result == Prep::ok) transfer.credentials.present = true;
    return result;
}

}  // namespace ac
