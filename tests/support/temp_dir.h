// A temporary directory of a test, removed with everything in it.
#ifndef TESTSUPPORT_TEMP_DIR_H
#define TESTSUPPORT_TEMP_DIR_H

#include <string>
#include <vector>

namespace testsupport {

// A new directory under the system's temporary directory, removed with all
// its content (read-only parts included) when the object goes away. With
// in_memory set it lies in /dev/shm when that exists, so that the fsyncs of
// atomic writes cost nothing in long loops.
class TempDir {
public:
    explicit TempDir(bool in_memory = false);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Writes text to the file name in the directory (owner-only, as
    // write_text does) and returns its path.
    std::string write(const std::string &name, const std::string &text) const;
    // Names of the entries in the directory, sorted.
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

}  // namespace testsupport

#endif
