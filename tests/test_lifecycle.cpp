// Library state and lifecycle, the error buffer and the response accessors.
#include <string>
#include <sys/stat.h>

#include "apiclient.h"
#include "servers.h"
#include "util.h"

using testsupport::expect_empty_response;
using testsupport::HttpServer;
using testsupport::LibraryTest;
using testsupport::TempDir;

namespace {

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
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
    EXPECT_EQ(api_init(dir.c_str()), 1);  // exists already
    // Missing parents are not created, and that is not reported here.
    EXPECT_EQ(api_init(tmp.file("no/such/dir").c_str()), 1);
    EXPECT_FALSE(testsupport::file_exists(tmp.file("no")));
}

TEST_F(LifecycleTest, LongStorageDirectoryIsCut) {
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
    ASSERT_EQ(api_request(("{\"url\":\"" + server.url("/bytes/10") + "\"}").c_str()), 1);
    EXPECT_EQ(g_response_body_cap, 16384u);
    EXPECT_STREQ(api_response_body(), "abcdefghij");
    api_cleanup();
    EXPECT_EQ(g_response_body, nullptr);
    EXPECT_EQ(g_response_body_cap, 0u);
    EXPECT_EQ(g_response_body_len, 0u);
    EXPECT_EQ(g_initialized, 0);
    expect_empty_response();
}

TEST_F(LifecycleTest, RequestInitialisesOnDemandAndDiscardsEarlierVariables) {
    ASSERT_EQ(api_env_set("a", "1"), 1);
    EXPECT_EQ(api_request("{}"), 0);
    EXPECT_EQ(g_initialized, 1);
    EXPECT_STREQ(api_env_json(), "{}");
    EXPECT_STREQ(api_last_error(), "api_request: missing 'url'");
}

}  // namespace
