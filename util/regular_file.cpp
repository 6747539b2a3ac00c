// Reading regular files: a FIFO, device or folder is refused, never waited on.
#include "regular_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace util {

namespace {

std::string read_error_text(const std::string &path, int code) {
    return "could not read '" + path + "': " + (code == EINVAL ? "not a regular file" : std::strerror(code));
}

}  // namespace

ReadError::ReadError(const std::string &path, int code) : std::runtime_error(read_error_text(path, code)), code_(code) {}

int open_regular_file(const std::string &path) {
    // Opened without waiting (a FIFO would block until a writer came), and
    // kept only when it is a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw ReadError(path, errno);
    struct stat st {};
    int flags = -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (flags = ::fcntl(fd, F_GETFL)) < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int err = errno;
        bool regular = S_ISREG(st.st_mode);
        ::close(fd);
        throw ReadError(path, regular ? err : S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    return fd;
}

size_t read_some(int fd, const std::string &path, char *into, size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, into, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) throw ReadError(path, errno);
    }
}

std::string read_regular_file(const std::string &path) {
    int fd = open_regular_file(path);
    struct stat st {};
    std::string out;
    if (::fstat(fd, &st) == 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    try {
        while (size_t n = read_some(fd, path, buf, sizeof buf)) out.append(buf, n);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return out;
}

}  // namespace util
