// Files a run reads and writes: whole reads with the reason of a failure,
// atomic replacement through the library.
#ifndef APICLIENT_RUNNER_RUN_FILES_H
#define APICLIENT_RUNNER_RUN_FILES_H

#include <cstddef>
#include <string>
#include <string_view>

namespace runner {

// The toolkit's readers (regular_file.h) with a RunError of the same
// message: a regular file opened for reading (a FIFO, device or folder is
// refused); throws RunError("could not read '<path>': <reason>").
int open_regular_file(const std::string &path);
// Up to size bytes from fd, 0 at its end, retried after a signal; throws
// RunError("could not read '<path>': <reason>").
size_t read_some(int fd, const std::string &path, char *into, size_t size);
// The whole file; throws RunError("could not read '<path>': <reason>").
std::string read_whole_file(const std::string &path);
// The absolute path of the directory dir ("" is the current one), links
// resolved; throws RunError("the working directory '<dir>' ...") otherwise.
std::string working_directory(const std::string &dir);
// text without a leading UTF-8 byte order mark.
std::string_view strip_bom(std::string_view text);
// Replaces the file whole; throws RunError("could not write '<path>'").
void write_whole_file(const std::string &path, const std::string &text);

}  // namespace runner

#endif
