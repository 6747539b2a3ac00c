// UTF-8 checks, bounded copies that cut at a whole character, and the byte
// order mark that a file may start with.
#include "text.h"

#include <cstdio>
#include <cstring>

#include "alloc.h"

namespace ac {

// Each pass of the loop takes one whole character. The lead byte sets how many bytes must follow
// and which range the second byte may have, so a wrong sequence is refused at its first bad byte.
// An empty text is valid.
bool utf8_valid(const char *text, size_t len) {
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    while (i < len) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t need;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            // The narrowed ranges refuse what a lead byte alone cannot: E0 80 and F0 80 would
            // start overlong forms, ED A0 a surrogate, and F4 90 a value above U+10FFFF.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // len - i counts the lead byte too, so a text ending in E2 82 has 2 bytes left with need 2
        // and is refused. This keeps the reads below inside len.
        if (len - i <= need) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (size_t k = 2; k <= need; ++k)
            if ((s[i + k] & 0xC0) != 0x80) return false;
        i += need + 1;
    }
    return true;
}

size_t utf8_cut_len(const char *text, size_t len, size_t max) {
    if (len <= max) return len;
    if (!utf8_valid(text, len)) return max;
    // text[cut] is the first byte dropped, readable because len > max here. For 61 C3 A9 with max
    // 2 it is A9, a continuation byte, so cut steps back to 1 and the split character goes as a
    // whole.
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

size_t copy_cut_n(char *dst, size_t cap, const char *src, size_t len) {
    if (cap == 0) return 0;
    size_t keep = src ? utf8_cut_len(src, len, cap - 1) : 0;
    // memmove lets src overlap dst, as when a buffer is cut in place.
    if (keep) std::memmove(dst, src, keep);
    dst[keep] = '\0';
    return keep;
}

size_t copy_cut(char *dst, size_t cap, const char *src) {
    return copy_cut_n(dst, cap, src, src ? std::strlen(src) : 0);
}

size_t vformat_cut(char *dst, size_t cap, const char *fmt, va_list args) {
    if (cap == 0) return 0;
    va_list again;
    // The first vsnprintf uses up args, so the second pass over the whole text needs its own copy.
    va_copy(again, args);
    int full = std::vsnprintf(dst, cap, fmt, args);
    if (full < 0) {
        va_end(again);
        dst[0] = '\0';
        return 0;
    }
    size_t full_len = static_cast<size_t>(full);
    if (full_len < cap) {
        va_end(again);
        return full_len;
    }
    // The text was cut: look at the whole of it to find a character boundary.
    size_t keep = cap - 1;
    char *whole = static_cast<char *>(mem_alloc(full_len + 1));
    if (whole) {
        std::vsnprintf(whole, full_len + 1, fmt, again);
        keep = utf8_cut_len(whole, full_len, cap - 1);
        mem_free(whole);
    } else {
        // Without the whole text, drop a trailing partial character when the
        // part before it is valid.
        size_t lead = keep;
        while (lead > 0 && keep - lead < 3 && (static_cast<unsigned char>(dst[lead - 1]) & 0xC0) == 0x80) --lead;
        // lead now ends just after the last lead or ASCII byte. With 61 C3 A9 E2 kept, that is E2:
        // it wants 3 bytes and has 1, so keep drops from 4 to 3.
        if (lead > 0) {
            auto c = static_cast<unsigned char>(dst[lead - 1]);
            size_t width = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (width > 1 && keep - (lead - 1) < width && utf8_valid(dst, lead - 1)) keep = lead - 1;
        }
    }
    va_end(again);
    dst[keep] = '\0';
    return keep;
}

size_t format_cut(char *dst, size_t cap, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    size_t n = vformat_cut(dst, cap, fmt, args);
    va_end(args);
    return n;
}

size_t latin1_to_utf8(char *dst, const char *src, size_t len) {
    size_t out = 0;
    for (size_t i = 0; i < len; ++i) {
        auto c = static_cast<unsigned char>(src[i]);
        if (c < 0x80) {
            dst[out++] = static_cast<char>(c);
        } else {
            // The two bytes split the value 2 + 6 bits: E9 gives C3 (C0 | 3) and A9 (80 | 29).
            dst[out++] = static_cast<char>(0xC0 | (c >> 6));
            dst[out++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    dst[out] = '\0';
    return out;
}

void secure_zero(void *p, size_t len) {
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    while (len--) *v++ = 0;
}

size_t utf8_bom_len(const char *text, size_t len) {
    return len >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

}  // namespace ac
