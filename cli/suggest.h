// The nearest known word to a mistyped one, for "did you mean" hints.
#ifndef APICLIENT_CLI_SUGGEST_H
#define APICLIENT_CLI_SUGGEST_H

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace cli {

// The candidate closest to word by edit distance (a swap of two neighbours
// counts as one edit), or "" when none is close: at most 2 edits, and fewer
// than half of the longer word's length ("rn" is near "run").
std::string nearest(const std::string &word, const std::vector<std::string> &candidates);

// Every name of app's options as typed: "--long" and "-s".
std::vector<std::string> option_names(const CLI::App &app);

// "unknown option 'NAME' (did you mean --X?)", or with help ("see 'apiclient
// run --help'") in the brackets when no option of app is close.
std::string unknown_option_message(const std::string &name, const CLI::App &app, const std::string &help);

}  // namespace cli

#endif
