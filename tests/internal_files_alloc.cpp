// Out-of-memory paths of the history, the environment file and the response
// query, reached through the allocation seam.
#include <cstring>
#include <string>

#include "alloc.h"
#include "apiclient.h"
#include "servers.h"
#include "alloc_walk.h"
#include "util.h"

using testsupport::Json;
using testsupport::LibraryTest;
using testsupport::read_text;
using testsupport::TempDir;
using testsupport::write_text;

using testsupport::walk_failures;

namespace {

// Fails one allocation of a library call per round, the first, then the second and so on, until a
// round completes with none failing. In every test the walk prepares a state, makes the call with
// the failure armed and checks the outcome once it is disarmed, so the checks themselves have
// memory. A failed round may lose data, but what it leaves behind must be whole and usable. Each
// test also demands a minimum number of failing rounds, so it cannot pass without reaching the
// allocations.
class OutOfMemory : public LibraryTest {
protected:
    // Each test gets its own fixture and so its own directory, which the recording test needs when
    // it expects history.json as the only entry.
    TempDir dir_;
};

TEST_F(OutOfMemory, AListingThatCouldNotBeStoredDoesNotBlockLaterOnes) {
    std::string one, all;
    int points = walk_failures(
        [&] {
            ac_history_cleanup();
            for (int i = 0; i < 40; ++i) api_history_add(("{\"url\":\"http://h/" + std::to_string(i) + "\"}").c_str());
            // A small buffer first, so that the full listing must replace it.
            one = api_history_list_json(1);
        },
        [] { return std::string(api_history_list_json(0)); },
        [&](const std::string &listed, bool failed) {
            // Only the last round of the walk has no failure, so this keeps its complete listing.
            if (!failed) all = listed;
            EXPECT_TRUE(listed == "[]" || Json(listed).root() != nullptr);
            // Shorter and longer listings afterwards find a buffer to copy into.
            EXPECT_EQ(api_history_list_json(1), one);
            // A limit of 0 lists everything, and all 40 entries must still be there after a failed
            // listing.
            Json j(api_history_list_json(0));
            EXPECT_EQ(yyjson_arr_size(j.root()), 40u);
        });
    EXPECT_GT(points, 2);
    EXPECT_EQ(Json(all).str("/39/url"), "http://h/0");
}

TEST_F(OutOfMemory, RecordingAlwaysRecordsAndTheFileIsOldOrNew) {
    const std::string file = dir_.file("history.json");
    const std::string old_file = R"([{"method":"GET","url":"http://a","status":200,"ts":1},)"
                                 R"({"method":"PUT","url":"http://b","status":201,"ts":2}])";
    int points = walk_failures(
        [&] {
            // Written anew each round, since the round before may have saved a third entry, and
            // ahead of api_init, which loads it.
            write_text(file, old_file);
            ASSERT_EQ(api_init(dir_.path().c_str()), 1);
            ASSERT_EQ(api_history_count(), 2);
        },
        [] { return api_history_add(R"({"method":"PATCH","url":"http://new","status":204,"ts":3})"); },
        [&](int result, bool) {
            // Even a round that ran out of memory must report success and add an entry; only the
            // contents of that entry may suffer.
            EXPECT_EQ(result, 1);
            EXPECT_EQ(api_history_count(), 3);
            Json listed(api_history_list_json(0));
            ASSERT_EQ(yyjson_arr_size(listed.root()), 3u);
            // An entry that could not be read, or a copy that could not be
            // made, shows as the default.
            std::string method = listed.str("/0/method"), url = listed.str("/0/url");
            EXPECT_TRUE(method == "PATCH" || method == "GET") << method;
            EXPECT_TRUE(url == "http://new" || url == "") << url;
            int64_t status = yyjson_get_sint(listed.at("/0/status"));
            // With status 0 the other fields must be defaults too: GET plus an empty url gives
            // "GET". A status of 204 may still go with a method or url that was lost.
            if (status == 0)
                EXPECT_EQ(method + url, "GET");
            else
                EXPECT_EQ(status, 204);
            // Loaded entries keep their file order behind the new one, so the second in the file
            // moves to index 2, whatever its ts.
            EXPECT_EQ(listed.str("/2/url"), "http://b");

            std::string saved = read_text(file);
            // The file is either the old one byte for byte or a complete new one with three
            // entries.
            if (saved != old_file) {
                Json j(saved);
                EXPECT_EQ(yyjson_arr_size(j.root()), 3u);
            }
            EXPECT_EQ(dir_.entries(), std::vector<std::string>{"history.json"});
        });
    EXPECT_GT(points, 5);
}

TEST_F(OutOfMemory, LoadingKeepsWhatItCouldRead) {
    // The string and the empty object count as entries too, so a full load gives 5.
    write_text(dir_.file("history.json"), R"([{"method":"GET","url":"http://a","status":200,"ts":1},)"
                                          R"({"method":"PUT","url":"http://b","status":201,"ts":2},)"
                                          R"("x", {}, {"method":"DELETE","url":"http://c","status":404,"ts":5}])");
    int points = walk_failures(
        [&] { ac_history_cleanup(); },
        [&] {
            EXPECT_EQ(api_init(dir_.path().c_str()), 1);  // loads the history
            return api_history_count();
        },
        [](int count, bool failed) {
            // Loading is all or nothing in number, though a single field may be lost, as the url
            // check below allows.
            EXPECT_TRUE(count == 0 || count == 5) << count;
            if (!failed) { EXPECT_EQ(count, 5); }
            Json j(api_history_list_json(0));
            if (count == 5) {
                std::string url = j.str("/4/url");
                EXPECT_TRUE(url == "http://c" || url == "") << url;
            }
        });
    EXPECT_GT(points, 3);
}

TEST_F(OutOfMemory, EnvironmentFileLoadsWholeOrFailsWithAMessage) {
    const std::string path = dir_.file("env.json");
    // Values are stored as text: 5 becomes "5", a list is joined with commas and an object becomes
    // "[object Object]". In the export form a disabled variable is left out, and one without a
    // value becomes empty.
    const struct {
        std::string file, loaded;
    } cases[] = {
        {R"({"s":"text","n":5,"r":0.5,"list":[1,"two",{"three":3}],"obj":{"k":"v"}})",
         R"({"s":"text","n":"5","r":"0.5","list":"1,two,[object Object]","obj":"[object Object]"})"},
        // A Postman environment export after a byte order mark.
        {"\xEF\xBB\xBF" R"({"name":"e","values":[{"key":"s","value":"text","enabled":true},{"key":"off","value":"x","enabled":false},)"
         R"({"key":"n","value":5},{"key":"list","value":[1,"two"]},{"key":"none"}]})",
         R"({"s":"text","n":"5","list":"1,two","none":""})"},
    };
    for (const auto &c : cases) {
        write_text(path, c.file);
        int points = walk_failures(
            [] { ac_env_init(); }, [&] { return api_env_load(path.c_str()); },
            [&](int result, bool failed) {
                std::string err = api_last_error();
                if (!failed) {
                    EXPECT_EQ(result, 1);
                    EXPECT_EQ(api_env_json(), c.loaded);
                } else if (result == 0) {
                    // The message depends on whether the failure hit reading the file or parsing
                    // it.
                    EXPECT_TRUE(err == "api_env_load: could not open or read '" + path + "'" ||
                                err == "api_env_load: JSON parse error in '" + path + "': memory allocation failed")
                        << err;
                    // A failed load must not leave some of the variables behind.
                    EXPECT_STREQ(api_env_json(), "{}");
                }
            });
        EXPECT_GT(points, 3) << c.file;
    }
}

TEST_F(OutOfMemory, QueryGivesTheValueOrNothing) {
    const std::string body = R"({"a":{"b":[1,2]},"c":3})";
    testsupport::RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body);
    ASSERT_EQ(api_request(testsupport::request_object(raw.url("/")).c_str()), 1);
    // The marker message shows whether the query set an error of its own; a successful one must
    // leave it untouched.
    int points = walk_failures([] { ac_set_error("earlier"); }, [] { return std::string(api_json_query("$.a")); },
                               [](const std::string &result, bool failed) {
                                   std::string err = api_last_error();
                                   if (!failed) {
                                       EXPECT_EQ(result, R"({"b":[1,2]})");
                                       EXPECT_EQ(err, "earlier");
                                   } else {
                                       // A value that could not be written gives an
                                       // empty result and no message.
                                       EXPECT_EQ(result, "");
                                       EXPECT_TRUE(err == "api_json_query: out of memory" || err == "earlier") << err;
                                   }
                               });
    EXPECT_GT(points, 1);
}

}  // namespace
