// Walking UTF-8 text: well-formed sequences, the first bad byte, repair.
#include "utf8.h"

namespace util {

// Length of the well-formed sequence starting at i, or 0 if there is none. i must be below
// text.size(), as the first byte is read unchecked.
size_t utf8_sequence_length(std::string_view text, size_t i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return 1;
    size_t len;
    unsigned min;
    // 0xc0 and 0xc1 could only begin overlong forms of ASCII, and bytes above 0xf4 only values
    // past 0x10ffff, so they fall through to 0.
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
        min = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        min = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    // The mask keeps the lead byte's payload: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4. E2 86 92
    // starts with 2, grows to 0x86, then to 0x2192.
    unsigned cp = c & (0x3f >> (len - 1));
    for (size_t k = 1; k < len; ++k) {
        unsigned char cont = static_cast<unsigned char>(text[i + k]);
        if ((cont & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (cont & 0x3f);
    }
    // min catches overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates are refused too.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return len;
}

size_t utf8_invalid_at(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t len = utf8_sequence_length(text, i);
        if (len == 0) return i;
        i += len;
    }
    return std::string_view::npos;
}

std::string utf8_repaired(std::string_view text) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size() + 8);
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    auto cont = [&](size_t i) { return i < text.size() && (byte(i) & 0xc0) == 0x80; };
    for (size_t i = 0; i < text.size();) {
        size_t len = utf8_sequence_length(text, i);
        if (len > 0) {
            out.append(text, i, len);
            i += len;
            continue;
        }
        out += kReplacement;
        unsigned char c = byte(i);
        if (c == 0xed && i + 1 < text.size() && byte(i + 1) >= 0xa0 && byte(i + 1) <= 0xbf) {
            // cont() checks the bounds, so a surrogate cut off at the end of the text advances by
            // 2.
            i += cont(i + 2) ? 3 : 2;  // an encoded surrogate is one character
            continue;
        }
        // The maximal part of a sequence that a lead byte began: its
        // continuation bytes up to where the sequence would end or breaks.
        size_t want = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 1;
        size_t k = 1;
        if (want > 1) {
            unsigned char second = i + 1 < text.size() ? byte(i + 1) : 0;
            // Some lead bytes narrow the range of the second byte. E0 80 80 fails it, so k stays 1
            // and each of the three bytes gets its own replacement, while E2 86 before an x is
            // skipped as one.
            unsigned lo = c == 0xe0 ? 0xa0 : c == 0xf0 ? 0x90 : 0x80;
            unsigned hi = c == 0xed ? 0x9f : c == 0xf4 ? 0x8f : 0xbf;
            if (second >= lo && second <= hi) {
                k = 2;
                while (k < want && cont(i + k)) ++k;
            }
        }
        i += k;
    }
    return out;
}

size_t utf8_count(std::string_view text) {
    // Counts the bytes that are not continuation bytes, which equals the characters only in
    // well-formed text; nothing is validated.
    size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
    return n;
}

std::string_view utf8_prefix(std::string_view text, size_t count) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
        // The cut falls on the first byte of character count + 1, so the last kept character has
        // all its bytes. With count 1, "a" and a 4-byte character stop at i = 1.
        if (++chars > count) return text.substr(0, i);
    }
    return text;
}

}  // namespace util
