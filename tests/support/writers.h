// The library's file writers as one table (history file, collection file,
// Postman export), for the suites that put every writer through the same
// failures.
#ifndef TESTSUPPORT_WRITERS_H
#define TESTSUPPORT_WRITERS_H

#include <string>
#include <vector>

namespace testsupport {

// One of the library's writers, pointed at a file.
struct Writer {
    const char *name;
    // The file the writer replaces, inside dir.
    std::string (*target)(const std::string &dir);
    // What that file holds before: something the writer can take up again.
    std::string (*old_content)();
    // Fills the tables so that the new file is large (several hundred KiB),
    // then writes; returns the writer's result.
    int (*write)(const std::string &dir, const std::string &target);
    // The message of a failed write, or "" when the writer reports none.
    std::string (*message)(const std::string &target);
    // The writer called with path as it is (NULL and "" included), or
    // nullptr for a writer whose file is not named by its caller.
    int (*write_to)(const char *path);
    // The message of a NULL or empty path.
    const char *no_path_message;
    // Whether the new file is synced to the disk before it replaces the old
    // one (the history file is not: the rename alone keeps it whole).
    bool synced;
};

const std::vector<Writer> &library_writers();

// The names of the temporary files of atomic writes in dir, each followed
// by a space; "" when there are none.
std::string temp_files_in(const std::string &dir);

}  // namespace testsupport

#endif
