// Text helpers shared by the units: UTF-8 checks and bounded copies.
//
// Every fixed-size text buffer of the library cuts silently; when the text is
// valid UTF-8 the cut ends at the last whole character that fits, so a cut
// never turns valid text into text that the JSON writer refuses.
#ifndef AC_TEXT_H
#define AC_TEXT_H

#include <cstdarg>
#include <cstddef>

namespace ac {

// True when the len bytes at text are well-formed UTF-8 (no overlong forms,
// no surrogates, nothing above U+10FFFF).
bool utf8_valid(const char *text, size_t len);

// Length to keep of a text of len bytes when at most max bytes fit: len when
// it fits; otherwise max, moved back to a character boundary when the whole
// text is valid UTF-8.
size_t utf8_cut_len(const char *text, size_t len, size_t max);

// Copies src (NUL-terminated; nullptr counts as "") into dst of cap bytes,
// cutting as utf8_cut_len() says. Returns the length written.
size_t copy_cut(char *dst, size_t cap, const char *src);
size_t copy_cut_n(char *dst, size_t cap, const char *src, size_t len);

// vsnprintf into dst of cap bytes, cutting as utf8_cut_len() says. Returns
// the length written.
size_t format_cut(char *dst, size_t cap, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
size_t vformat_cut(char *dst, size_t cap, const char *fmt, va_list args);

// Writes the len bytes of src, read as ISO-8859-1, as UTF-8 into dst, which
// must hold 2 * len + 1 bytes. Returns the length written.
size_t latin1_to_utf8(char *dst, const char *src, size_t len);

// Length of the UTF-8 byte order mark at the start of the len bytes at text:
// 3 when they start with EF BB BF, else 0. Every JSON file the library reads
// may start with one, and it is skipped.
size_t utf8_bom_len(const char *text, size_t len);

// Overwrites len bytes at p with zeros in a way the compiler keeps.
void secure_zero(void *p, size_t len);

}  // namespace ac

#endif
