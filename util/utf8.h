// Walking UTF-8 text: the sequence at an offset, the first byte that is not
// UTF-8, and the repaired text.
#ifndef APICLIENT_UTIL_UTF8_H
#define APICLIENT_UTIL_UTF8_H

#include <cstddef>
#include <string>
#include <string_view>

namespace util {

// Length of the well-formed UTF-8 sequence at text[i], 0 when there is none
// (a stray byte, a sequence cut short, an overlong form, a surrogate).
size_t utf8_sequence_length(std::string_view text, size_t i);
// Offset of the first byte that is not UTF-8, or npos.
size_t utf8_invalid_at(std::string_view text);
// The text with U+FFFD for each ill-formed part: one for an encoded
// surrogate (ED A0..BF xx, what a lone UTF-16 surrogate becomes), one for
// each maximal part of a sequence that is cut short, one for any other byte.
std::string utf8_repaired(std::string_view text);

// Characters as a terminal counts them: the bytes that are not UTF-8
// continuation bytes.
size_t utf8_count(std::string_view text);
// The longest start of text that holds at most count characters, never cut
// inside a sequence.
std::string_view utf8_prefix(std::string_view text, size_t count);

}  // namespace util

#endif
