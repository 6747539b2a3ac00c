// Loading a command's variables into the library's environment.
#include "command_variables.h"

#include <fmt/core.h>

#include "apiclient.h"
#include "failure.h"

namespace cli {

// Only the first '=' separates: "A=b=c" gives "A" and "b=c", and "A=" gives an empty value. "=x"
// and "x" are refused.
std::pair<std::string, std::string> split_assignment(const std::string &text, const char *option) {
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw Failure(kExitUsage, fmt::format("{} expects NAME=VALUE, got '{}'", option, text));
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// A bad file ends with kExitInput, a bad assignment with kExitUsage. Assignments made before the
// failing one are not undone here.
void apply_environment(const std::string &env_file, const std::vector<std::string> &sets) {
    if (!env_file.empty() && !api_env_load(env_file.c_str()))
        throw Failure(kExitInput, library_error("cannot load the environment file"));
    for (const std::string &assignment : sets) {
        auto [name, value] = split_assignment(assignment, "--set");
        if (!api_env_set(name.c_str(), value.c_str())) throw Failure(kExitUsage, library_error("--set refused"));
    }
}

}  // namespace cli
