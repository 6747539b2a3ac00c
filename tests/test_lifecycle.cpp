// Library state and lifecycle, the error buffer and the response accessors.
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "apiclient.h"
#include "servers.h"
#include "util.h"

using testsupport::expect_empty_response;
using testsupport::HttpServer;
using testsupport::LibraryTest;
using testsupport::TempDir;

namespace {

// Adds nothing of its own to LibraryTest. The tests below count on starting with a library that is
// not initialised and holds an empty error buffer, as the first one checks before it calls
// anything else.
class LifecycleTest : public LibraryTest {};

TEST_F(LifecycleTest, StateAtLoadAndAfterCleanupWithoutInit) {
    EXPECT_STREQ(api_last_error(), "");
    expect_empty_response();
    EXPECT_EQ(g_initialized, 0);
    api_cleanup();
    expect_empty_response();
    EXPECT_STREQ(api_last_error(), "");
}

TEST_F(LifecycleTest, InitWithoutStorageDirectory) {
    // A null path and an empty one both mean no storage: g_storage_dir stays empty and the call
    // still succeeds, also on a library that is already initialised.
    EXPECT_EQ(api_init(nullptr), 1);
    EXPECT_STREQ(g_storage_dir, "");
    EXPECT_EQ(g_initialized, 1);
    EXPECT_EQ(api_init(""), 1);
    EXPECT_STREQ(g_storage_dir, "");
}

TEST_F(LifecycleTest, InitCreatesStorageDirectoryOrAcceptsExisting) {
    TempDir tmp;
    std::string dir = tmp.file("state");
    ASSERT_EQ(api_init(dir.c_str()), 1);
    EXPECT_EQ(std::string(g_storage_dir), dir);
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // umask can only be read by setting it, so it is cleared and put back at once. The expected
    // mode follows from it: with a mask of 0022, 0700 & ~0022 stays 0700, while a mask of 0100
    // would leave 0600.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0700u & ~mask);  // its files carry credentials
    EXPECT_EQ(api_init(dir.c_str()), 1);  // exists already
    // Missing parents are not created, and that is not reported here.
    EXPECT_EQ(api_init(tmp.file("no/such/dir").c_str()), 1);
    EXPECT_FALSE(testsupport::file_exists(tmp.file("no")));
}

// A storage directory, or a history file in it, that another user owns or may
// write into is refused, and the refused call changes nothing.
TEST_F(LifecycleTest, StorageThatIsNotPrivateIsRefused) {
    const bool root = geteuid() == 0;  // only root can hand a file to another user
    const uid_t other = 65534;
    struct Case {
        const char *what;
        mode_t dir_mode;
        int history_mode;  // -1: no history file
        bool other_owns_dir, other_owns_history, link_to_dir;
        const char *refused;  // "" (taken), "dir" or "history"
    } cases[] = {
        {"owner only", 0700, 0600, false, false, false, ""},
        {"readable by all", 0755, 0644, false, false, false, ""},
        {"group may write", 0770, -1, false, false, false, "dir"},
        {"others may write", 0703, -1, false, false, false, "dir"},
        {"shared sticky folder", 01777, -1, false, false, false, "dir"},
        {"history writable by group", 0700, 0620, false, false, false, "history"},
        {"history writable by others", 0700, 0602, false, false, false, "history"},
        {"directory of another user", 0700, -1, true, false, false, "dir"},
        {"history of another user", 0700, 0600, false, true, false, "history"},
        {"link to a private directory", 0700, 0600, false, false, true, ""},
        {"link to a shared folder", 01777, -1, false, false, true, "dir"},
    };
    for (const auto &c : cases) {
        if ((c.other_owns_dir || c.other_owns_history) && !root) continue;
        TempDir tmp;
        std::string dir = tmp.file("state");
        // mkdir filters its mode through the umask, so the row's mode is set later by chmod: with
        // a mask of 0022, mkdir would turn 0770 into 0750 and the group could no longer write. The
        // history file goes in before the directory is changed or given away.
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << c.what;
        std::string history = dir + "/history.json";
        if (c.history_mode >= 0) {
            testsupport::write_text(history, R"([{"url":"kept"}])");
            ASSERT_EQ(chmod(history.c_str(), static_cast<mode_t>(c.history_mode)), 0) << c.what;
            if (c.other_owns_history) {
                ASSERT_EQ(chown(history.c_str(), other, other), 0) << c.what;
            }
        }
        ASSERT_EQ(chmod(dir.c_str(), c.dir_mode), 0) << c.what;
        if (c.other_owns_dir) {
            ASSERT_EQ(chown(dir.c_str(), other, other), 0) << c.what;
        }
        // For the link rows the path handed to api_init differs from dir. The checks below expect
        // this given path in g_storage_dir and in the messages, not the target behind the link.
        std::string given = dir;
        if (c.link_to_dir) {
            given = tmp.file("link");
            ASSERT_EQ(symlink(dir.c_str(), given.c_str()), 0) << c.what;
        }

        // Starts the row without storage and with an empty history, so that the entry added next
        // lives in memory alone. What the previous row left behind must not count: a refused row
        // expects exactly 1 entry afterwards.
        ASSERT_EQ(api_init(nullptr), 1);
        ASSERT_EQ(api_history_add(R"({"url":"in memory"})"), 1);
        std::string refused = c.refused;
        EXPECT_EQ(api_init(given.c_str()), refused.empty() ? 1 : 0) << c.what;
        if (refused.empty()) {
            EXPECT_EQ(std::string(g_storage_dir), given) << c.what;
            EXPECT_STREQ(api_last_error(), "") << c.what;
            // Taking the directory replaces the history in memory by the one on disk: the count is
            // 1 for the "kept" entry of the file, or 0 without a file. A count of 2 would mean
            // that both had been merged.
            EXPECT_EQ(api_history_count(), c.history_mode >= 0 ? 1 : 0) << c.what;
            continue;
        }
        std::string want = refused == "dir" ? "api_init: storage directory '" + given + "' is not private"
                                            : "api_init: history file '" + given + "/history.json' is not private";
        EXPECT_EQ(api_last_error(), want) << c.what;
        // Nothing changed: the history in memory stays and is written nowhere.
        EXPECT_STREQ(g_storage_dir, "") << c.what;
        EXPECT_EQ(api_history_count(), 1) << c.what;
        // Gives the library a reason to write: had the refused directory been taken after all,
        // this entry would show up in its history file in the checks below.
        ASSERT_EQ(api_history_add(R"({"url":"more"})"), 1);
        if (c.history_mode >= 0)
            EXPECT_EQ(testsupport::read_text(history), R"([{"url":"kept"}])") << c.what;
        else
            EXPECT_FALSE(testsupport::file_exists(history)) << c.what;
    }
}

TEST_F(LifecycleTest, LongStorageDirectoryIsCut) {
    // The path has 27 + 1500 = 1527 bytes, of which the first 1023 are kept, and api_init still
    // returns 1.
    std::string path = "/nonexistent-root-for-test/" + std::string(1500, 'd');
    ASSERT_EQ(api_init(path.c_str()), 1);
    EXPECT_EQ(std::string(g_storage_dir), path.substr(0, 1023));
}

TEST_F(LifecycleTest, SecondInitEmptiesEnvironment) {
    ASSERT_EQ(api_init(nullptr), 1);
    ASSERT_EQ(api_env_set("a", "1"), 1);
    ASSERT_EQ(api_init(nullptr), 1);
    EXPECT_STREQ(api_env_json(), "{}");
}

TEST_F(LifecycleTest, ErrorBufferCutsAtCharacterBoundaryAndStaysUntilCleared) {
    std::string long_text(3000, 'e');
    ac_set_error("%s", long_text.c_str());
    EXPECT_EQ(std::string(api_last_error()), long_text.substr(0, 2047));

    std::string wide;
    for (int i = 0; i < 1500; ++i) wide += "\xe2\x82\xac";  // euro sign, 3 bytes
    ac_set_error("x%s", wide.c_str());
    // 1 + 682 * 3 = 2047 bytes fit exactly.
    EXPECT_EQ(std::string(api_last_error()), "x" + wide.substr(0, 2046));
    ac_set_error("y%s", wide.c_str());
    EXPECT_EQ(std::string(api_last_error()), "y" + wide.substr(0, 2046));
    // Two leading bytes leave room for 2045, which is 681 whole characters and 2 bytes over. Those
    // 2 stay unused instead of holding part of a euro sign: 2 + 681 * 3 = 2045 bytes are kept.
    ac_set_error("yy%s", wide.c_str());
    EXPECT_EQ(std::string(api_last_error()), "yy" + wide.substr(0, 2043));

    // A failure stays readable across later successes of other operations...
    EXPECT_EQ(api_env_set("", "x"), 0);
    EXPECT_EQ(api_env_set("ok", "x"), 1);
    EXPECT_STREQ(api_last_error(), "api_env_set: empty or null key");
    // ...until api_init, api_cleanup or api_request clears it.
    ASSERT_EQ(api_init(nullptr), 1);
    EXPECT_STREQ(api_last_error(), "");
    ac_set_error("stale");
    api_cleanup();
    EXPECT_STREQ(api_last_error(), "");
    ac_clear_error();
    EXPECT_STREQ(api_last_error(), "");
}

TEST_F(LifecycleTest, CleanupFreesBodyBufferAndResetsResponse) {
    HttpServer server;
    ASSERT_EQ(api_request(testsupport::request_object(server.url("/bytes/10")).c_str()), 1);
    EXPECT_EQ(g_response_body_cap, 16384u);
    EXPECT_STREQ(api_response_body(), "abcdefghij");
    api_cleanup();
    // Pointer, capacity and length must be reset together: a capacity of 16384 beside a null
    // pointer would describe memory that is gone. The accessors still have to answer afterwards,
    // which expect_empty_response checks.
    EXPECT_EQ(g_response_body, nullptr);
    EXPECT_EQ(g_response_body_cap, 0u);
    EXPECT_EQ(g_response_body_len, 0u);
    EXPECT_EQ(g_initialized, 0);
    expect_empty_response();
}

TEST_F(LifecycleTest, RequestInitialisesOnDemandAndDiscardsEarlierVariables) {
    ASSERT_EQ(api_env_set("a", "1"), 1);
    // Initialisation comes before the check of the request object: the call fails for lack of a
    // url, yet the library is initialised and the variable set earlier has been dropped.
    EXPECT_EQ(api_request("{}"), 0);
    EXPECT_EQ(g_initialized, 1);
    EXPECT_STREQ(api_env_json(), "{}");
    EXPECT_STREQ(api_last_error(), "api_request: missing 'url'");
}

}  // namespace
