// Files a run reads and writes: whole reads with the reason of a failure,
// atomic replacement through the library.
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "apiclient.h"
#include "error.h"

namespace runner {

int open_regular_file(const std::string &path) {
    // A FIFO or device is refused instead of blocking the run.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw RunError("could not read '" + path + "': " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        throw RunError("could not read '" + path + "': " + (err == EISDIR ? std::strerror(err) : "not a regular file"));
    }
    return fd;
}

std::string working_directory(const std::string &dir) {
    const char *path = dir.empty() ? "." : dir.c_str();
    char *real = ::realpath(path, nullptr);
    if (!real) throw RunError("the working directory '" + std::string(path) + "': " + std::strerror(errno));
    std::string out(real);
    std::free(real);
    struct stat st {};
    if (::stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw RunError("the working directory '" + std::string(path) + "' is not a directory");
    return out;
}

size_t read_some(int fd, const std::string &path, char *into, size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, into, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) throw RunError("could not read '" + path + "': " + std::strerror(errno));
    }
}

std::string read_whole_file(const std::string &path) {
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

std::string_view strip_bom(std::string_view text) {
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.remove_prefix(3);
    return text;
}

void write_whole_file(const std::string &path, const std::string &text) {
    if (!ac_write_file_atomic(path.c_str(), text.data(), text.size())) throw RunError("could not write '" + path + "'");
}

}  // namespace runner
