// Request header lines: the user's headers, checked so that none can split
// the request, then the lines the library adds or suppresses.
#include <cstdio>
#include <cstring>

#include <strings.h>

#include "alloc.h"
#include "apiclient.h"
#include "env.h"
#include "request.h"
#include "secret.h"
#include "text.h"

namespace ac {

namespace {

constexpr size_t kShownNameSize = 512;

bool is_tchar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the string's ending NUL, so without the first test a zero byte would pass
    // as a token character.
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool valid_value(const char *value, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        // Tab is the one control character let through. Bytes from 0x80 up pass too, so UTF-8 text
        // is accepted, while CR, LF and NUL are refused.
        if (is_control(c) && c != '\t') return false;
    }
    return true;
}

bool names(const char *header, const char *name) { return strcasecmp(header, name) == 0; }

}  // namespace

bool is_token(const char *text, size_t len) {
    // The loop below would accept an empty text, and a header needs a name.
    if (len == 0) return false;
    for (size_t i = 0; i < len; ++i)
        if (!is_tchar(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// Writes text to dst with control characters spelled out, for use in messages. cap must be at
// least 1, as the ending NUL is written even for an empty text.
void escape_controls(char *dst, size_t cap, const char *text, size_t len) {
    size_t n = 0;
    size_t i = 0;
    // The longest escape takes 4 bytes plus the NUL snprintf adds, hence the margin of 5. With a
    // cap of 512, a longer plain text stops at 507 bytes.
    for (; i < len && n + 5 < cap; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!is_control(c)) {
            dst[n++] = static_cast<char>(c);
            continue;
        }
        const char *named = c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\t' ? "\\t" : nullptr;
        if (named) {
            std::memcpy(dst + n, named, 2);
            n += 2;
        } else {
            n += static_cast<size_t>(std::snprintf(dst + n, cap - n, "\\x%02X", c));
        }
    }
    if (i < len) {  // cut: drop a last character that did not fit whole
        // Steps back over UTF-8 continuation bytes to the lead byte and compares the length it
        // announces with what was copied. If E2 82 of a three-byte character ends the output, 2 <
        // 3 and both bytes go; a complete character stays.
        size_t lead = n;
        while (lead > 0 && (static_cast<unsigned char>(dst[lead - 1]) & 0xC0) == 0x80) --lead;
        if (lead > 0 && static_cast<unsigned char>(dst[lead - 1]) >= 0xC0) {
            unsigned char c = static_cast<unsigned char>(dst[lead - 1]);
            size_t whole = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            if (n - (lead - 1) < whole) n = lead - 1;
        }
    }
    dst[n] = '\0';
}

// The message shows the name, escaped, but not the value, whichever of the two was at fault.
Prep check_header(const char *name, size_t name_len, const char *value, size_t value_len) {
    if (is_token(name, name_len) && valid_value(value, value_len)) return Prep::ok;
    char shown[kShownNameSize];
    escape_controls(shown, sizeof shown, name, name_len);
    ac_set_error("api_request: invalid header '%s': not a valid name or value", shown);
    return Prep::failed;
}

Prep append_header(HeaderList &headers, const char *name, const char *value) {
    // libcurl leaves out a "Name:" line whose value is blank; "Name;" is its
    // form for a header sent with nothing after the colon.
    bool blank = value[std::strspn(value, " \t")] == '\0';
    Secret line(name);
    if (blank) {
        line.push_back(';');
    } else {
        line.append(": ");
        line.append(value);
    }
    return append_header_line(headers, line.c_str());
}

Prep append_header_line(HeaderList &headers, const char *line) {
    if (!headers.append(line)) {
        ac_set_error("api_request: out of memory");
        return Prep::failed;
    }
    return Prep::ok;
}

// libcurl's AWS Signature v4 signs every line of the header list, also a
// "Name:" line that only leaves a header out: with it, the lines that remove
// a header stay out of the list, and so the header list sent and signed
// agree.
bool signs_header_list(const RequestObject &req) {
    const char *type = yyjson_is_obj(req.auth) ? yyjson_get_str(yyjson_obj_get(req.auth, "type")) : nullptr;
    return type && strcasecmp(type, "awsv4") == 0;
}

Prep build_headers(const RequestObject &req, Transfer &transfer) {
    const bool signs = signs_header_list(req);
    bool has_content_type = false;
    bool has_expect = false;
    if (yyjson_is_obj(req.headers)) {
        yyjson_obj_iter iter = yyjson_obj_iter_with(req.headers);
        yyjson_val *key;
        while ((key = yyjson_obj_iter_next(&iter))) {
            yyjson_val *val = yyjson_obj_iter_get_val(key);
            const char *raw_name = yyjson_get_str(key);
            // A NUL inside a JSON string would cut the text short unseen.
            if (std::strlen(raw_name) != yyjson_get_len(key)) return check_header(raw_name, yyjson_get_len(key), "", 0);
            if (yyjson_is_str(val) && std::strlen(yyjson_get_str(val)) != yyjson_get_len(val))
                return check_header(raw_name, yyjson_get_len(key), "\0", 1);
            // The name is substituted like the value, then checked.
            MemPtr name(ac::env_substitute(raw_name));
            MemPtr value(ac::env_substitute(yyjson_is_str(val) ? yyjson_get_str(val) : ""));
            if (!name || !value) {
                ac_set_error("api_request: out of memory");
                return Prep::failed;
            }
            if (check_header(name.get(), value.get()) == Prep::failed) return Prep::failed;
            // The library frames every request itself (no body is framing
            // too): a second, user-made framing would smuggle a request.
            if (names(name.get(), "Content-Length") || names(name.get(), "Transfer-Encoding")) {
                ac_set_error("api_request: header '%s' is set by the library", name.get());
                return Prep::failed;
            }
            if (names(name.get(), "Content-Type")) has_content_type = true;
            if (names(name.get(), "Expect")) has_expect = true;
            // A value that is no text removes the header, libcurl's own too.
            if (!yyjson_is_str(val)) {
                if (signs) continue;
                Secret line(name.get());
                line.push_back(':');
                if (append_header_line(transfer.headers, line.c_str()) == Prep::failed) return Prep::failed;
                continue;
            }
            if (append_header(transfer.headers, name.get(), value.get()) == Prep::failed) return Prep::failed;
        }
    }
    const Body &body = transfer.body;
    if (!has_content_type && body.sent && body.kind != BodyKind::mime && !signs) {
        // Without a Content-Type of the body's own, libcurl's form default
        // is suppressed.
        const char *line = !body.empty() && body.content_type ? body.content_type : "Content-Type:";
        if (append_header_line(transfer.headers, line) == Prep::failed) return Prep::failed;
    }
    // A streamed body goes out at once, without waiting for "100 Continue".
    if (!has_expect && !signs && body.sent && body.kind != BodyKind::text &&
        append_header_line(transfer.headers, "Expect:") == Prep::failed)
        return Prep::failed;
    return Prep::ok;
}

}  // namespace ac
