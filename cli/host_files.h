// Files and standard input as the command-line host reads them, and the
// directories it makes.
#ifndef APICLIENT_CLI_HOST_FILES_H
#define APICLIENT_CLI_HOST_FILES_H

#include <optional>
#include <string>

#include <sys/types.h>

namespace cli {

// The whole file, or Failure(kExitInput, "could not read '<path>': <reason>").
std::string read_file(const std::string &path);
// The file, or nullopt when it does not exist (other read errors throw).
std::optional<std::string> read_file_if_present(const std::string &path);
// Standard input, whole.
std::string read_stdin();
// Text from an argument: "-" for standard input, "@FILE" for a file, else
// the argument itself.
std::string read_argument_text(const std::string &arg);
// mkdir -p, the folders 0755 and the last one last_mode; throws
// Failure(kExitInput, ...) naming the directory.
void make_dirs(const std::string &path, mode_t last_mode = 0755);
bool is_directory(const std::string &path);

}  // namespace cli

#endif
