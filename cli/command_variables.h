// Variables for a command: the environment file and NAME=VALUE assignments.
#ifndef APICLIENT_CLI_COMMAND_VARIABLES_H
#define APICLIENT_CLI_COMMAND_VARIABLES_H

#include <string>
#include <utility>
#include <vector>

namespace cli {

// Loads --env (when given), then every --set NAME=VALUE, in order. Throws
// Failure with the library's message.
void apply_environment(const std::string &env_file, const std::vector<std::string> &sets);

// Splits "NAME=VALUE" (NAME non-empty); throws Failure(kExitUsage) naming option.
std::pair<std::string, std::string> split_assignment(const std::string &text, const char *option);

}  // namespace cli

#endif
