// Whole-file reads and writes of tests, and the special files they arrange.
#ifndef TESTSUPPORT_FILE_FIXTURES_H
#define TESTSUPPORT_FILE_FIXTURES_H

#include <string>
#include <vector>

namespace testsupport {

// Every byte of the file; "" when it cannot be read, with *ok (when given)
// set to whether it could.
std::string read_text(const std::string &path, bool *ok = nullptr);

// Replaces the file with exactly text, created owner-only whatever the umask
// (as the library's own files are: it refuses a history file that group or
// others may write). Returns whether every byte was written.
bool write_text(const std::string &path, const std::string &text);

bool file_exists(const std::string &path);

// The names in a directory, sorted; none when it cannot be read.
std::vector<std::string> list_dir(const std::string &path);

// Binds a Unix stream socket at path (which must fit a socket address) and
// returns its descriptor for the caller to close, or -1.
int bind_unix_socket(const std::string &path);

}  // namespace testsupport

#endif
