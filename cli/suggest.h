// The nearest known word to a mistyped one, for "did you mean" hints.
#ifndef APICLIENT_CLI_SUGGEST_H
#define APICLIENT_CLI_SUGGEST_H

#include <string>
#include <vector>

namespace cli {

// The candidate closest to word by edit distance (a swap of two neighbours
// counts as one edit), or "" when none is close: at most 2 edits, and fewer
// than half of word's length.
std::string nearest(const std::string &word, const std::vector<std::string> &candidates);

}  // namespace cli

#endif
