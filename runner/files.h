// Files a run reads and writes: whole reads with the reason of a failure,
// atomic replacement through the library.
#ifndef APICLIENT_RUNNER_FILES_H
#define APICLIENT_RUNNER_FILES_H

#include <string>
#include <string_view>

namespace runner {

// The whole file; throws RunError("could not read '<path>': <reason>").
// spare: bytes of room kept after the content (for an in-place parse).
std::string read_whole_file(const std::string &path, size_t spare = 0);
// text without a leading UTF-8 byte order mark.
std::string_view strip_bom(std::string_view text);
// Replaces the file whole; throws RunError("could not write '<path>'").
void write_whole_file(const std::string &path, const std::string &text);

}  // namespace runner

#endif
