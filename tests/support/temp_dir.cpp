// A temporary directory of a test, removed with everything in it.
#include "temp_dir.h"

#include "file_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <unistd.h>

namespace testsupport {

TempDir::TempDir(bool in_memory) {
    std::string base;
    std::error_code ec;
    // When /dev/shm is missing or not writable, the request for memory silently falls back to the
    // normal temporary directory.
    if (in_memory && std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0)
        base = "/dev/shm";
    else
        base = std::filesystem::temp_directory_path().string();
    std::string tmpl = base + "/apiclient-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so the string holds the real name afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    namespace fs = std::filesystem;
    // The error_code overloads report failures without throwing, which a destructor must not do.
    std::error_code ec;
    // A test may leave a read-only directory behind; make it removable.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // The iterator visits only what lies below the directory, so its own permissions are handled
    // here; removing entries needs write access to it.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string &name, const std::string &text) const {
    std::string path = file(name);
    write_text(path, text);
    return path;
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so sorting makes results comparable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace testsupport
