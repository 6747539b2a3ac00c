// Reading files and standard input whole, and making directories, with
// failures that name the path.
#include "host_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include "failure.h"
#include "regular_file.h"

namespace cli {

std::optional<std::string> read_file_if_present(const std::string &path) {
    try {
        return util::read_regular_file(path);
    } catch (const util::ReadError &e) {
        if (e.code() == ENOENT) return std::nullopt;
        throw Failure(kExitInput, e.what());
    }
}

std::string read_file(const std::string &path) {
    std::optional<std::string> text = read_file_if_present(path);
    if (!text) throw Failure(kExitInput, fmt::format("could not read '{}': {}", path, std::strerror(ENOENT)));
    return *text;
}

std::string read_stdin() {
    std::ostringstream ss;
    ss << std::cin.rdbuf();
    return ss.str();
}

std::string read_argument_text(const std::string &arg) {
    if (arg == "-") return read_stdin();
    if (!arg.empty() && arg[0] == '@') return read_file(arg.substr(1));
    return arg;
}

bool is_directory(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void make_dirs(const std::string &path, mode_t last_mode) {
    if (path.empty() || is_directory(path)) return;
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string prefix = path.substr(0, pos);
        if (::mkdir(prefix.c_str(), pos == path.size() ? last_mode : 0755) != 0 && errno != EEXIST)
            throw Failure(kExitInput, fmt::format("cannot create directory '{}': {}", prefix, std::strerror(errno)));
    }
    if (!is_directory(path)) throw Failure(kExitInput, fmt::format("'{}' is not a directory", path));
}

}  // namespace cli
