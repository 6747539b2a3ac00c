// The request URL as it is sent: default scheme, percent-encoding of the
// path, query and fragment, and the user information as credentials.
#include <cctype>
#include <cstring>

#include "apiclient.h"
#include "curl_owners.h"
#include "text.h"
#include "url.h"

namespace ac {

void SecretDeleter::operator()(char *p) const {
    if (!p) return;
    secure_zero(p, std::strlen(p));
    mem_free(p);
}

namespace {

// Length of "scheme://" at the start of text, or 0.
size_t scheme_len(const char *text) {
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
    size_t i = 1;
    while (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' || text[i] == '-' || text[i] == '.') ++i;
    return std::strncmp(text + i, "://", 3) == 0 ? i + 3 : 0;
}

bool needs_escape(unsigned char c) { return c <= 0x20 || c >= 0x7f; }

Prep out_of_memory() {
    ac_set_error("api_request: out of memory");
    return Prep::failed;
}

Prep url_failure(CURLUcode rc) {
    if (rc == CURLUE_OUT_OF_MEMORY) return out_of_memory();
    ac_set_error("api_request: invalid URL: %s", curl_url_strerror(rc));
    return Prep::failed;
}

// The text with a scheme and the bytes after the authority escaped.
MemPtr encode(const char *text) {
    const char *prefix = "";
    size_t head = scheme_len(text);
    if (head == 0) {
        prefix = std::strncmp(text, "//", 2) == 0 ? "http:" : "http://";
        head = std::strncmp(text, "//", 2) == 0 ? 2 : 0;
    }
    const char *rest = text + head + std::strcspn(text + head, "/?#");  // the authority stays as it is
    size_t escapes = 0;
    for (const char *p = rest; *p; ++p) escapes += needs_escape(static_cast<unsigned char>(*p));
    size_t prefix_len = std::strlen(prefix);
    size_t len = std::strlen(text);
    MemPtr out(static_cast<char *>(mem_alloc(prefix_len + len + 2 * escapes + 1)));
    if (!out) return out;
    char *w = out.get();
    std::memcpy(w, prefix, prefix_len);
    w += prefix_len;
    std::memcpy(w, text, static_cast<size_t>(rest - text));
    w += rest - text;
    static const char hex[] = "0123456789ABCDEF";
    for (const char *p = rest; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (needs_escape(c)) {
            *w++ = '%';
            *w++ = hex[c >> 4];
            *w++ = hex[c & 15];
        } else {
            *w++ = *p;
        }
    }
    *w = '\0';
    return out;
}

// Moves one part of the user information out of the URL handle.
Prep take_part(CURLU *url, CURLUPart part, SecretPtr &out) {
    char *raw = nullptr;
    CURLUcode rc = curl_url_get(url, part, &raw, CURLU_URLDECODE);
    if (rc == CURLUE_NO_USER || rc == CURLUE_NO_PASSWORD) return Prep::ok;
    CurlString value(raw);
    if (rc != CURLUE_OK) return url_failure(rc);
    out.reset(mem_strdup(value.get()));
    secure_zero(value.get(), std::strlen(value.get()));
    if (!out) return out_of_memory();
    rc = curl_url_set(url, part, nullptr, 0);
    return rc == CURLUE_OK ? Prep::ok : url_failure(rc);
}

// A part of the URL handle equals [begin, end); a part the handle lacks
// equals nothing only when absent is true.
bool part_is(CURLU *url, CURLUPart part, const char *begin, const char *end, bool absent) {
    char *raw = nullptr;
    CURLUcode rc = curl_url_get(url, part, &raw, 0);
    CurlString value(raw);
    if (rc != CURLUE_OK) return absent && rc != CURLUE_OUT_OF_MEMORY;
    size_t len = static_cast<size_t>(end - begin);
    return !absent && std::strlen(value.get()) == len && std::memcmp(value.get(), begin, len) == 0;
}

// Whether libcurl writes the URL back exactly as text is written: an http or
// https URL without user information whose scheme, host, port, path, query
// and fragment came through as they are (no case folded, no port rewritten,
// no path or empty fragment added or dropped). Then text is the URL, and
// writing the whole URL out of its parts again is saved. An empty query
// ("/p?") is kept as written, which libcurl's parse does not keep: then
// parse_usable is false and libcurl parses the text itself.
bool written_as_is(CURLU *url, const char *text, bool &parse_usable) {
    size_t scheme = std::strncmp(text, "http://", 7) == 0 ? 4 : std::strncmp(text, "https://", 8) == 0 ? 5 : 0;
    if (scheme == 0) return false;
    const char *host = text + scheme + 3;
    const char *path = host + std::strcspn(host, "/?#");
    for (const char *p = host; p < path; ++p)
        if (*p == '@' || *p == '%') return false;
    const char *port = path;
    for (const char *p = host; p < path; ++p)
        if (*p == ':') port = p;  // the last colon, after any IPv6 brackets
    if (port != path && std::memchr(port, ']', static_cast<size_t>(path - port))) port = path;
    const char *query = path + std::strcspn(path, "?#");
    const char *fragment = query + std::strcspn(query, "#");
    const char *end = fragment + std::strlen(fragment);
    bool has_query = *query == '?', has_fragment = *fragment == '#';
    bool empty_query = has_query && query + 1 == fragment;
    if (has_fragment && fragment + 1 == end) return false;
    parse_usable = !empty_query;
    return part_is(url, CURLUPART_SCHEME, text, text + scheme, false) &&
           part_is(url, CURLUPART_HOST, host, port, false) &&
           part_is(url, CURLUPART_PORT, port + 1, path, port == path) &&
           part_is(url, CURLUPART_PATH, path, query, false) &&
           (part_is(url, CURLUPART_QUERY, query + 1, fragment, !has_query) ||
            (empty_query && part_is(url, CURLUPART_QUERY, fragment, fragment, true))) &&
           part_is(url, CURLUPART_FRAGMENT, fragment + 1, end, !has_fragment);
}

}  // namespace

Prep normalise_url(const char *text, NormalisedUrl &out) {
    MemPtr encoded = encode(text);
    if (!encoded) return out_of_memory();
    Url url(curl_url());
    if (!url) return out_of_memory();
    // Dot segments ("/./", "/../") stay as written.
    CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, encoded.get(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
    if (rc != CURLUE_OK) return url_failure(rc);
    if (take_part(url.get(), CURLUPART_USER, out.user) == Prep::failed) return Prep::failed;
    if (take_part(url.get(), CURLUPART_PASSWORD, out.password) == Prep::failed) return Prep::failed;
    bool parse_usable = true;
    if (!out.user && !out.password && written_as_is(url.get(), encoded.get(), parse_usable)) {
        // The parse is that of the very text libcurl would parse: it may
        // take it as it is.
        out.url = std::move(encoded);
        if (parse_usable) out.parsed = std::move(url);
        return Prep::ok;
    }
    // Written out again, the URL is libcurl's to parse once more, which
    // checks its own writing (a host decoded from %XX to a control byte is
    // refused there).
    char *full = nullptr;
    rc = curl_url_get(url.get(), CURLUPART_URL, &full, 0);
    CurlString owned(full);
    if (rc != CURLUE_OK) return url_failure(rc);
    out.url.reset(mem_strdup(owned.get()));
    if (!out.url) return out_of_memory();
    return Prep::ok;
}

}  // namespace ac
