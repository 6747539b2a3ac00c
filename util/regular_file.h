// Reading regular files whole or in parts, with the reason of a failure.
#ifndef APICLIENT_UTIL_REGULAR_FILE_H
#define APICLIENT_UTIL_REGULAR_FILE_H

#include <cstddef>
#include <stdexcept>
#include <string>

namespace util {

// "could not read '<path>': <reason>"; code is the errno of the failure
// (ENOENT for a file that does not exist, EISDIR for a folder, EINVAL for a
// FIFO, device or socket, whose reason is "not a regular file").
class ReadError : public std::runtime_error {
public:
    ReadError(const std::string &path, int code);
    int code() const { return code_; }

private:
    int code_;
};

// A regular file opened for reading, blocking reads (opened without waiting,
// so a FIFO is refused instead of blocking); throws ReadError.
int open_regular_file(const std::string &path);
// Up to size bytes from fd, 0 at its end, retried after a signal; throws
// ReadError naming path.
size_t read_some(int fd, const std::string &path, char *into, size_t size);
// The whole file; throws ReadError.
std::string read_regular_file(const std::string &path);

}  // namespace util

#endif
