// Every file writer of the library (history file, collection file, Postman
// export) against the targets it must refuse: no path, a directory that does
// not exist, a directory in the way. Nothing is created or removed, and the
// failure is reported where the writer reports failures (the history never
// does). The faults of the file system itself are reliability/io_faults.cpp's.
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "apiclient.h"
#include "util.h"
#include "writers.h"

using testsupport::LibraryTest;
using testsupport::TempDir;
using testsupport::Writer;

namespace {

class Writers : public LibraryTest {};

TEST_F(Writers, NoPathIsRefusedByName) {
    for (const Writer &w : testsupport::library_writers()) {
        if (!w.write_to) continue;  // its file is the storage directory's
        for (const char *path : {static_cast<const char *>(nullptr), ""}) {
            EXPECT_EQ(w.write_to(path), 0) << w.name;
            EXPECT_STREQ(api_last_error(), w.no_path_message) << w.name;
        }
    }
}

// A target that is a directory, and one in a directory that does not exist:
// nothing is created or removed.
TEST_F(Writers, TargetsThatCannotBeFilesChangeNothing) {
    for (const Writer &w : testsupport::library_writers()) {
        TempDir dir;
        std::string target = w.target(dir.path());
        ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
        ASSERT_TRUE(testsupport::write_text(target + "/inside", "inside"));
        const std::vector<std::string> before = dir.entries();
        ac_set_error("earlier");
        int result = w.write(dir.path(), target);
        std::string want = w.message(target);
        if (!want.empty()) {
            EXPECT_EQ(result, 0) << w.name;
            EXPECT_EQ(api_last_error(), want) << w.name;
        }
        EXPECT_TRUE(std::filesystem::is_directory(target)) << w.name;
        EXPECT_EQ(testsupport::read_text(target + "/inside"), "inside") << w.name;
        EXPECT_EQ(testsupport::temp_files_in(dir.path()), "") << w.name;
        EXPECT_EQ(dir.entries(), before) << w.name;
        api_cleanup();
    }
    for (const Writer &w : testsupport::library_writers()) {
        if (!w.write_to) continue;  // its directory is the storage directory
        TempDir dir;
        std::string target = dir.file("missing/out.json");
        ASSERT_EQ(w.write(dir.path(), target), 0) << w.name;
        EXPECT_EQ(api_last_error(), w.message(target)) << w.name;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << w.name;
        api_cleanup();
    }
}

}  // namespace
