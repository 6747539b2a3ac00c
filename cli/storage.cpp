// The storage directory of the command-line host and the check of the
// history file in it.
#include "storage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <sys/stat.h>

#include <fmt/core.h>

#include "failure.h"
#include "host_files.h"
#include "json_input.h"

namespace cli {

std::string storage_dir(const std::string &option) {
    if (!option.empty()) return option;
    const char *xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/apiclient";
    const char *home = std::getenv("HOME");
    if (home && home[0] != '\0') return std::string(home) + "/.local/share/apiclient";
    return "";
}

std::string prepare_storage(const std::string &option) {
    std::string dir = storage_dir(option);
    if (dir.empty() || is_directory(dir)) return dir;
    if (option.empty()) {
        make_dirs(dir, 0700);  // private: its files carry tokens and passwords
        return dir;
    }
    if (::mkdir(dir.c_str(), 0700) != 0) {
        int err = errno;
        if (err == ENOENT)
            throw Failure(kExitInput, fmt::format("cannot create the storage directory '{}': its parent does not "
                                                  "exist (only the last folder is created)",
                                                  dir));
        throw Failure(kExitInput, fmt::format("cannot create the storage directory '{}': {}", dir,
                                              std::strerror(err)));
    }
    print_note(fmt::format("created the storage directory '{}'", dir));
    return dir;
}

std::string history_path(const std::string &storage) { return storage + "/history.json"; }

std::string check_history_file(const std::string &storage) {
    std::string path = history_path(storage);
    std::optional<std::string> text;
    try {
        text = read_file_if_present(path);
    } catch (const Failure &f) {
        return f.what();
    }
    if (!text) return "";
    util::Doc doc = util::parse_json(*text);
    if (!doc || !yyjson_is_arr(yyjson_doc_get_root(doc.get())))
        return fmt::format("'{}' is not a history file (a JSON array)", path);
    return "";
}

}  // namespace cli
