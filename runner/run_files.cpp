// Files a run reads and writes: whole reads with the reason of a failure,
// atomic replacement through the library.
#include "run_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "apiclient.h"
#include "error.h"
#include "regular_file.h"

namespace runner {

int open_regular_file(const std::string &path) {
    try {
        return util::open_regular_file(path);
    } catch (const util::ReadError &e) {
        throw RunError(e.what());
    }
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
    try {
        return util::read_some(fd, path, into, size);
    } catch (const util::ReadError &e) {
        throw RunError(e.what());
    }
}

std::string read_whole_file(const std::string &path) {
    try {
        return util::read_regular_file(path);
    } catch (const util::ReadError &e) {
        throw RunError(e.what());
    }
}

std::string_view strip_bom(std::string_view text) {
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.remove_prefix(3);
    return text;
}

void write_whole_file(const std::string &path, const std::string &text) {
    if (!ac_write_file_atomic(path.c_str(), text.data(), text.size())) throw RunError("could not write '" + path + "'");
}

}  // namespace runner
