// Request history: recording, listing and history.json in the storage
// directory.
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "apiclient.h"
#include "servers.h"
#include "util.h"

using testsupport::HttpServer;
using testsupport::Json;
using testsupport::LibraryTest;
using testsupport::read_text;
using testsupport::TempDir;
using testsupport::write_text;

namespace {

// Fixture for the history tests. Each test gets its own temporary directory, but the library is
// not pointed at it until init_storage() runs, so a test that skips that call exercises the
// history in memory alone.
class HistoryTest : public LibraryTest {
protected:
    // The library is given only the directory; this is the path at which the tests expect it to
    // keep its file.
    std::string history_file() const { return dir_.file("history.json"); }
    // Calling this again starts a new session on the same directory, which reloads the history
    // from the file. A failed ASSERT here returns from this helper only, not from the calling
    // test.
    void init_storage() { ASSERT_EQ(api_init(dir_.path().c_str()), 1); }
    // Copies the library's text into a string, so a listing can be compared with one taken after
    // later calls. The default limit of 0 lists every entry.
    static std::string list(int limit = 0) { return api_history_list_json(limit); }
    // The JSON carries ts as an unsigned 64-bit number, so a negative time shows up wrapped: -1 is
    // 18446744073709551615. Callers cast the result to int64_t to get the signed value back.
    static uint64_t ts_of(const Json &j, const char *pointer) { return yyjson_get_uint(j.at(pointer)); }

    TempDir dir_;
};

// The request to /status/418 comes first because an entry without a usable status takes the status
// of the last response. 418 appears in no table row, so finding it proves the default was used.
TEST_F(HistoryTest, TakesWhatTheEntryGivesAndDefaultsTheRest) {
    HttpServer server;
    ASSERT_EQ(api_request(testsupport::request_object(server.url("/status/418")).c_str()), 1);
    ASSERT_EQ(api_response_status(), 418);
    // Both markers lie outside the values the table uses as real data, which include -1 and -5, so
    // a row that expects a negative number is not mistaken for one that expects a default.
    const int last = -1000;  // stands for the last response's status
    const int64_t now = INT64_MIN;  // stands for the current time
    struct Case {
        const char *entry;
        const char *method;
        const char *url;
        int status;
        int64_t ts;
    } cases[] = {
        {nullptr, "GET", "", last, now},
        {"", "GET", "", last, now},
        {"not json", "GET", "", last, now},
        {"[{\"method\":\"PUT\"}]", "GET", "", last, now},
        {"{\"method\":\"PUT\",}", "GET", "", last, now},
        {"{}", "GET", "", last, now},
        {"{\"method\":\"post\",\"url\":\"http://h/x?q=1\",\"status\":201,\"ts\":1700000000}", "post",
         "http://h/x?q=1", 201, 1700000000},
        {"{\"method\":5,\"url\":null,\"status\":\"404\",\"ts\":\"1\"}", "GET", "", last, now},
        {"{\"status\":404.0,\"ts\":1.5}", "GET", "", last, now},
        {"{\"method\":\"\",\"url\":\"u\"}", "", "u", last, now},
        {"{\"Method\":\"PUT\",\"URL\":\"u\",\"Status\":1}", "GET", "", last, now},
        {"{\"method\":\"A\",\"method\":\"B\",\"status\":1,\"status\":2}", "A", "", 1, now},
        {"{\"status\":4294967497}", "GET", "", 201, now},  // 2^32 + 201: the low 32 bits
        {"{\"status\":-1,\"ts\":-5}", "GET", "", -1, -5},
        {"{\"ts\":18446744073709551615}", "GET", "", last, -1},
        {"{\"headers\":{\"a\":\"b\"},\"url\":\"http://h\"}", "GET", "http://h", last, now},
    };
    // Every row must be accepted, even null or malformed text, which is recorded as an entry made
    // of defaults. The newest entry is listed first, so list(1) returns exactly the one just
    // added.
    for (const auto &c : cases) {
        const char *what = c.entry ? c.entry : "(null)";
        // The clock is read on both sides of the call, so a defaulted ts can be checked as a
        // range; an exact comparison would fail whenever the second changes in between.
        int64_t before = ac_now_secs();
        ASSERT_EQ(api_history_add(c.entry), 1) << what;
        int64_t after = ac_now_secs();
        Json j(list(1));
        ASSERT_EQ(yyjson_arr_size(j.root()), 1u) << what;
        EXPECT_EQ(j.str("/0/method"), c.method) << what;
        EXPECT_EQ(j.str("/0/url"), c.url) << what;
        // A missing, string or real-number status falls back to 418. An integer is kept in 32
        // bits: 4294967497 - 4294967296 = 201.
        EXPECT_EQ(yyjson_get_sint(j.at("/0/status")), c.status == last ? 418 : c.status) << what;
        int64_t ts = static_cast<int64_t>(ts_of(j, "/0/ts"));
        if (c.ts == now) {
            EXPECT_GE(ts, before) << what;
            EXPECT_LE(ts, after) << what;
        } else {
            EXPECT_EQ(ts, c.ts) << what;
        }
    }
    // One entry per row, so the unreadable inputs were counted as well and no add replaced an
    // earlier one.
    EXPECT_EQ(api_history_count(), static_cast<int>(std::size(cases)));
    EXPECT_STREQ(api_last_error(), "");  // the history never reports anything
}

// A recorded method keeps at most 31 bytes and a url at most 1023, and the cut moves back to a
// whole UTF-8 character. Half a character would make the saved file invalid UTF-8, and such a file
// does not load.
TEST_F(HistoryTest, MethodAndUrlAreCutOnCharacterBoundaries) {
    init_storage();
    // Two-byte characters cannot fill 31 bytes exactly: 15 of them take 30, and the 16th would end
    // at 32, so 30 bytes remain.
    std::string e_acute;
    for (int i = 0; i < 20; ++i) e_acute += "\xc3\xa9";  // 40 bytes
    // The single leading byte shifts the three-byte characters off the limit: 1 + 340 * 3 = 1021
    // bytes fit, while one more character would need 1024.
    std::string euro = "h";
    for (int i = 0; i < 700; ++i) euro += "\xe2\x82\xac";  // a character ends at byte 1023
    struct Case {
        std::string method, url, kept_method, kept_url;
    } cases[] = {
        {std::string(40, 'M'), std::string(2000, 'u'), std::string(31, 'M'), std::string(1023, 'u')},
        {std::string(31, 'M'), std::string(1023, 'u'), std::string(31, 'M'), std::string(1023, 'u')},
        {e_acute, euro, e_acute.substr(0, 30), euro.substr(0, 1021)},
    };
    // The row whose texts are exactly 31 and 1023 bytes long must come back unchanged, which pins
    // the limits from below as the longer row does from above.
    for (const auto &c : cases) {
        std::string entry = "{\"method\":\"" + c.method + "\",\"url\":\"" + c.url + "\"}";
        ASSERT_EQ(api_history_add(entry.c_str()), 1);
        Json listed(list(1));
        EXPECT_EQ(listed.str("/0/method"), c.kept_method);
        EXPECT_EQ(listed.str("/0/url"), c.kept_url);
        // The cut entry is saved too.
        Json saved(read_text(history_file()));
        EXPECT_EQ(saved.str("/0/method"), c.kept_method);
        EXPECT_EQ(saved.str("/0/url"), c.kept_url);
    }
}

TEST_F(HistoryTest, KeepsTheNewest500AndListsByLimit) {
    // An empty history is still a valid JSON array, whatever the limit.
    EXPECT_STREQ(api_history_list_json(0), "[]");
    EXPECT_STREQ(api_history_list_json(5), "[]");
    // This adds 501 entries, u0 to u500, one more than the history holds, so u0 drops out and u1
    // becomes the oldest.
    for (int i = 0; i <= 500; ++i)
        ASSERT_EQ(api_history_add(("{\"url\":\"u" + std::to_string(i) + "\"}").c_str()), 1);
    EXPECT_EQ(api_history_count(), 500);

    // Zero, a negative limit and a limit above the count each list everything; a smaller positive
    // limit takes that many from the newest end.
    struct Case {
        int limit;
        size_t listed;
    } cases[] = {{0, 500}, {-1, 500}, {1000, 500}, {501, 500}, {500, 500}, {3, 3}, {1, 1}};
    for (const auto &c : cases) {
        Json j(list(c.limit));
        ASSERT_EQ(yyjson_arr_size(j.root()), c.listed) << c.limit;
        // Newest first: index 0 is u500, and with all 500 listed, index 499 is u1.
        for (size_t i = 0; i < c.listed; ++i)
            ASSERT_EQ(j.str(("/" + std::to_string(i) + "/url").c_str()), "u" + std::to_string(500 - i)) << c.limit;
    }
}

// Compares whole texts, so member order, the four-space indent and the absence of a final newline
// are all fixed. The file is indented while the listing is compact, but both hold the same entries
// in the same order.
TEST_F(HistoryTest, WritesEveryEntryPrettyPrintedInTheFile) {
    init_storage();
    ASSERT_EQ(api_history_add(R"({"method":"GET","url":"http://a","status":200,"ts":5})"), 1);
    ASSERT_EQ(api_history_add(R"({"method":"POST","url":"http://b/\u00e9","status":-2,"ts":-1})"), 1);
    EXPECT_EQ(read_text(history_file()),
              "[\n"
              "    {\n"
              "        \"method\": \"POST\",\n"
              "        \"url\": \"http://b/\xc3\xa9\",\n"
              "        \"status\": -2,\n"
              "        \"ts\": 18446744073709551615\n"
              "    },\n"
              "    {\n"
              "        \"method\": \"GET\",\n"
              "        \"url\": \"http://a\",\n"
              "        \"status\": 200,\n"
              "        \"ts\": 5\n"
              "    }\n"
              "]");
    EXPECT_EQ(list(), R"([{"method":"POST","url":"http://b/é","status":-2,"ts":18446744073709551615},)"
                      R"({"method":"GET","url":"http://a","status":200,"ts":5}])");
    // Private to its owner: it can carry tokens in urls.
    struct stat st;
    ASSERT_EQ(stat(history_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HistoryTest, AFullHistorySurvivesCleanupAndInitExactly) {
    init_storage();
    // 520 adds leave entries 20 to 519. The values are chosen to strain the round trip: quotes and
    // a three-byte character in the url, statuses from -4260 to 14203, and a negative ts at every
    // third entry, such as -519 for the last.
    for (int i = 0; i < 520; ++i) {
        std::string entry = "{\"method\":\"M" + std::to_string(i % 7) + "\",\"url\":\"http://h/" + std::to_string(i) +
                            "/\xe2\x82\xac\\\"q\\\"\",\"status\":" + std::to_string(i * 37 - 5000) +
                            ",\"ts\":" + std::to_string(i % 3 ? 1700000000 + i : -i) + "}";
        ASSERT_EQ(api_history_add(entry.c_str()), 1);
    }
    // Both texts are taken before the cleanup, which empties the history in memory; they are the
    // reference for the reload below.
    const std::string listed = list();
    const std::string file = read_text(history_file());
    Json j(file);
    ASSERT_EQ(yyjson_arr_size(j.root()), 500u);

    api_cleanup();
    EXPECT_EQ(api_history_count(), 0);
    EXPECT_STREQ(api_history_list_json(0), "[]");
    EXPECT_EQ(read_text(history_file()), file);  // nothing is written at stop

    init_storage();
    EXPECT_EQ(api_history_count(), 500);
    EXPECT_EQ(list(), listed);
    EXPECT_EQ(read_text(history_file()), file);  // nor at start

    // Another directory has its own history; none at all has none.
    TempDir other;
    ASSERT_EQ(api_init(other.path().c_str()), 1);
    EXPECT_EQ(api_history_count(), 0);
    // Coming back to the first directory reloads its 500 entries, so the session in the other
    // directory did not disturb that file.
    ASSERT_EQ(api_init(dir_.path().c_str()), 1);
    EXPECT_EQ(api_history_count(), 500);
    ASSERT_EQ(api_init(nullptr), 1);
    EXPECT_EQ(api_history_count(), 0);
}

TEST_F(HistoryTest, LoadsWhatItCanReadAndNothingElse) {
    // The file is read as newest first, so of 600 objects the first 500, f0 to f499, are kept and
    // the tail, which stands for the oldest, is dropped.
    std::string six_hundred = "[";
    for (int i = 0; i < 600; ++i)
        six_hundred += (i ? "," : "") + std::string("{\"url\":\"f") + std::to_string(i) + "\",\"status\":" +
                       std::to_string(i) + ",\"ts\":" + std::to_string(i) + "}";
    six_hundred += "]";
    struct Case {
        const char *what;
        std::string content;
        int count;
    } cases[] = {
        {"600 objects", six_hundred, 500},
        {"object root", R"({"method":"GET","url":"x"})", 0},
        {"invalid JSON", R"([{"method":"GET"})", 0},
        {"trailing comma", R"([{"method":"GET"},])", 0},
        {"byte order mark, skipped", "\xef\xbb\xbf[{}]", 1},
        {"two byte order marks", "\xef\xbb\xbf\xef\xbb\xbf[{}]", 0},
        {"empty file", "", 0},
        {"invalid UTF-8", "[{\"url\":\"caf\xe9\"}]", 0},
        {"empty array", "[]", 0},
    };
    // Each init_storage() starts a new session that replaces the history in memory with what the
    // file gives, so the counts do not add up across rows. Unusable content gives an empty history
    // and no error message.
    for (const auto &c : cases) {
        write_text(history_file(), c.content);
        init_storage();
        EXPECT_EQ(api_history_count(), c.count) << c.what;
        Json j(list());
        EXPECT_EQ(yyjson_arr_size(j.root()), static_cast<size_t>(c.count)) << c.what;
        EXPECT_STREQ(api_last_error(), "") << c.what;
        if (c.count == 500) {
            EXPECT_EQ(j.str("/0/url"), "f0");
            EXPECT_EQ(j.str("/499/url"), "f499");
            EXPECT_EQ(yyjson_get_sint(j.at("/499/status")), 499);
        }
    }

    // A history file that cannot be read as a file at all.
    std::filesystem::remove(history_file());
    // A directory at the file's path can be neither loaded nor replaced by a file. Recording must
    // still succeed in memory, and the directory must stay where it is.
    ASSERT_EQ(mkdir(history_file().c_str(), 0755), 0);
    init_storage();
    EXPECT_EQ(api_history_count(), 0);
    EXPECT_EQ(api_history_add("{\"url\":\"x\"}"), 1);
    EXPECT_EQ(api_history_count(), 1);
    EXPECT_TRUE(std::filesystem::is_directory(history_file()));
}

// A history file that could not be taken whole is kept as history.json.bad
// (replacing an older one) by the next recording, instead of being
// overwritten by a history of one entry; a file that loads is never moved.
TEST_F(HistoryTest, AFileNotTakenWholeIsKeptAsBad) {
    alarm(60);  // a FIFO or device that blocks would hang the test instead of failing it
    const std::string one = R"([{"url":"old"}])";
    // The size limit is 4194304 bytes. The rows around it pad valid JSON with trailing spaces, so
    // the size alone decides: 4194304 bytes load, 4194305 do not.
    const size_t limit = 4 * 1024 * 1024;
    enum Kind { kText, kFifo, kDevice, kSocket };
    struct Case {
        const char *what;
        Kind kind;
        std::string content;
        int loaded;  // entries loaded; -1: not taken, kept as .bad
    } cases[] = {
        {"a history", kText, one, 1},
        {"exactly 4 MiB", kText, one + std::string(limit - one.size(), ' '), 1},
        {"one byte over 4 MiB", kText, one + std::string(limit - one.size() + 1, ' '), -1},
        {"invalid JSON", kText, R"([{"url":"old"})", -1},
        {"not an array", kText, R"({"url":"old"})", -1},
        {"a FIFO", kFifo, "", -1},
        {"a device", kDevice, "", -1},
        {"a socket", kSocket, "", -1},
    };
    const std::string bad = history_file() + ".bad";
    for (const auto &c : cases) {
        // The previous round leaves a regular history.json behind, and mkfifo, mknod and bind all
        // fail when the path already exists.
        std::filesystem::remove(history_file());
        // A known older .bad file tells the outcomes apart: it must survive when the history loads
        // and be replaced when it does not.
        write_text(bad, "older");
        int sock = -1;
        switch (c.kind) {
        case kText: write_text(history_file(), c.content); break;
        case kFifo: ASSERT_EQ(mkfifo(history_file().c_str(), 0600), 0); break;
        case kDevice:  // a private /dev/zero: endless if it were read
            // Making a device node usually needs extra privileges, so a refusal skips this row
            // instead of failing the test.
            if (mknod(history_file().c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) {
                std::printf("[ skipped  ] %s: cannot make a device node here\n", c.what);
                continue;
            }
            break;
        case kSocket: {
            sock = testsupport::bind_unix_socket(history_file());
            ASSERT_GE(sock, 0);
            ASSERT_EQ(chmod(history_file().c_str(), 0600), 0);
            break;
        }
        }
        // Loading and moving aside are separate steps: this call only finds the file unusable and
        // starts empty, and the add that follows moves it to .bad before writing the new history.
        init_storage();
        EXPECT_EQ(api_history_count(), c.loaded < 0 ? 0 : c.loaded) << c.what;
        ASSERT_EQ(api_history_add(R"({"url":"new"})"), 1);
        Json saved(read_text(history_file()));
        // A history that loaded has its one old entry plus the new one, 2 in all; otherwise the
        // file holds only the new one.
        EXPECT_EQ(yyjson_arr_size(saved.root()), c.loaded < 0 ? 1u : 2u) << c.what;
        EXPECT_EQ(saved.str("/0/url"), "new") << c.what;
        struct stat st;
        // lstat looks at the name without opening it, which matters when .bad is now a FIFO or a
        // device.
        ASSERT_EQ(lstat(bad.c_str(), &st), 0) << c.what;
        if (c.loaded >= 0) {
            EXPECT_EQ(read_text(bad), "older") << c.what;
        } else if (c.kind == kText) {
            EXPECT_EQ(read_text(bad), c.content) << c.what;
        } else {
            // For special files only the type is compared. Reading the content could block on a
            // FIFO and would not end on the device.
            mode_t type = c.kind == kFifo ? S_IFIFO : c.kind == kDevice ? S_IFCHR : S_IFSOCK;
            EXPECT_EQ(st.st_mode & S_IFMT, type) << c.what;
        }
        // Kept once: the next recording replaces the file it wrote itself.
        std::string kept = c.kind == kText ? read_text(bad) : "";
        ASSERT_EQ(api_history_add(R"({"url":"newer"})"), 1);
        EXPECT_EQ(Json(read_text(history_file())).str("/0/url"), "newer") << c.what;
        if (c.kind == kText) {
            EXPECT_EQ(read_text(bad), kept) << c.what;
        }
        if (sock >= 0) close(sock);
        // Must go before the next round, which writes plain text to this path: opening a FIFO left
        // here for writing would wait for a reader.
        std::filesystem::remove(bad);
    }
    // Cancels the pending alarm, which would otherwise kill the test process during a later test.
    alarm(0);
}

// Any array element counts as an entry, whatever its type, and members of the wrong type fall back
// one by one: the seventh element keeps DELETE but loses its url, status and ts.
TEST_F(HistoryTest, ElementsOfOtherShapesLoadAsDefaults) {
    std::string long_method(40, 'M');
    write_text(history_file(), "[\"str\", {}, 5, null, true, [1],"
                               " {\"method\":\"DELETE\",\"url\":7,\"status\":\"9\",\"ts\":2.5,\"extra\":1},"
                               " {\"method\":\"" + long_method + "\",\"status\":4294967497,\"ts\":-3,\"extra\":[]}]");
    // The default ts is the time of loading, so the clock is read around init_storage().
    int64_t before = ac_now_secs();
    init_storage();
    int64_t after = ac_now_secs();
    ASSERT_EQ(api_history_count(), 8);
    Json j(list());
    for (int i = 0; i < 7; ++i) {
        std::string at = "/" + std::to_string(i);
        EXPECT_EQ(j.str((at + "/method").c_str()), i == 6 ? "DELETE" : "GET") << i;
        EXPECT_EQ(j.str((at + "/url").c_str()), "") << i;
        // On loading, a missing status becomes 0; unlike in recording, the last response plays no
        // part.
        EXPECT_EQ(yyjson_get_sint(j.at((at + "/status").c_str())), 0) << i;
        int64_t ts = static_cast<int64_t>(ts_of(j, (at + "/ts").c_str()));
        EXPECT_GE(ts, before) << i;
        EXPECT_LE(ts, after) << i;
    }
    // Taken whole from the file: the recording cut does not apply.
    EXPECT_EQ(j.str("/7/method"), long_method);
    EXPECT_EQ(yyjson_get_sint(j.at("/7/status")), 201);
    EXPECT_EQ(static_cast<int64_t>(ts_of(j, "/7/ts")), -3);

    // Unknown members are not carried into the next rewrite.
    ASSERT_EQ(api_history_add("{\"url\":\"new\"}"), 1);
    std::string file = read_text(history_file());
    EXPECT_EQ(file.find("extra"), std::string::npos);
    Json saved(file);
    // The 8 loaded entries and the new one make 9, and the new one in front shifts the long method
    // from index 7 to 8. It keeps its 40 bytes in the rewrite too.
    EXPECT_EQ(yyjson_arr_size(saved.root()), 9u);
    EXPECT_EQ(saved.str("/8/method"), long_method);
}

TEST_F(HistoryTest, WithoutAStorageDirectoryNothingIsWritten) {
    // Work in an empty directory, so that a file written to "" or "." shows.
    TempDir cwd;
    // With a null buffer getcwd allocates the result, so it is freed below once the old directory
    // is restored.
    char *old_cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    // An empty directory name joined with "/history.json" would point at the root. The file may
    // exist there already, so its presence is compared before and after instead of being required
    // to be absent.
    bool root_had_file = testsupport::file_exists("/history.json");

    ASSERT_EQ(api_history_add("{\"url\":\"before init\"}"), 1);  // works uninitialised too
    ASSERT_EQ(api_init(nullptr), 1);
    EXPECT_EQ(api_history_count(), 0);
    ASSERT_EQ(api_history_add("{\"url\":\"a\"}"), 1);
    ASSERT_EQ(api_init(""), 1);
    ASSERT_EQ(api_history_add("{\"url\":\"b\"}"), 1);
    // Only "b" is left: each api_init starts a new session, and without a file there is nothing to
    // reload.
    EXPECT_EQ(api_history_count(), 1);

    EXPECT_TRUE(cwd.entries().empty());
    EXPECT_EQ(testsupport::file_exists("/history.json"), root_had_file);
    // Leaves the temporary directory before cwd goes out of scope, so the process does not stay in
    // a directory that is being removed.
    ASSERT_EQ(chdir(old_cwd), 0);
    free(old_cwd);

    // A storage directory that could not be created only loses the file.
    std::string lost = dir_.file("missing/parent");
    ASSERT_EQ(api_init(lost.c_str()), 1);
    EXPECT_EQ(api_history_add("{\"url\":\"c\"}"), 1);
    EXPECT_EQ(api_history_count(), 1);
    // Neither a file nor the missing parent directory was created.
    EXPECT_TRUE(dir_.entries().empty());
}

TEST_F(HistoryTest, AFailedRewriteKeepsThePreviousFile) {
    init_storage();
    ASSERT_EQ(api_history_add(R"({"method":"GET","url":"http://first","status":200,"ts":1})"), 1);
    const std::string before = read_text(history_file());

    // The size limit is set in a child, because it applies to the whole process and would also hit
    // later tests. The child inherits the one-entry history in memory and shares the directory on
    // disk.
    pid_t pid = fork();
    if (pid == 0) {
        // The new file would exceed the limit: its write fails half-way.
        std::signal(SIGXFSZ, SIG_IGN);
        // The rewrite must hold the first entry plus a url of over 900 bytes, so 64 bytes of
        // headroom cannot be enough.
        struct rlimit rl = {static_cast<rlim_t>(before.size() + 64), static_cast<rlim_t>(before.size() + 64)};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(100);
        std::string entry = "{\"url\":\"http://second/" + std::string(900, 'x') + "\"}";
        int ok = api_history_add(entry.c_str());
        // The exit code carries the result: the entry count on success, 100 if the limit could not
        // be set, 101 if the add was refused. _exit ends the child here, so it does not go on to
        // run the fixture's teardown on the shared directory.
        _exit(ok == 1 ? api_history_count() : 101);  // memory holds both
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    // The old file is intact byte for byte, and the listing below shows that no temporary file was
    // left beside it.
    EXPECT_EQ(read_text(history_file()), before);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"history.json"});
}

// Held writes: adds reach the history in memory while the file stays as it
// was; letting go writes every entry once; a let-go with nothing new, and
// the end of a session, write nothing.
TEST_F(HistoryTest, HeldWritesKeepAddsInMemoryUntilLetGo) {
    init_storage();
    ASSERT_EQ(api_history_add(R"({"url":"http://one","ts":1})"), 1);
    const std::string before = read_text(history_file());

    api_history_hold(1);
    ASSERT_EQ(api_history_add(R"({"url":"http://two","ts":2})"), 1);
    ASSERT_EQ(api_history_add(R"({"url":"http://three","ts":3})"), 1);
    EXPECT_EQ(read_text(history_file()), before);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"history.json"});
    EXPECT_EQ(api_history_count(), 3);

    // Letting go writes the file at once, without waiting for another add, and includes the entry
    // from before the hold.
    api_history_hold(0);
    Json saved(read_text(history_file()));
    ASSERT_EQ(yyjson_arr_size(saved.root()), 3u);
    EXPECT_EQ(saved.str("/0/url"), "http://three");
    EXPECT_EQ(saved.str("/2/url"), "http://one");

    // Nothing recorded while held: the file is not rewritten.
    std::filesystem::remove(history_file());
    // With the file deleted, any write would bring it back, so its absence after the let-go proves
    // that none happened.
    api_history_hold(1);
    api_history_hold(0);
    EXPECT_FALSE(std::filesystem::exists(history_file()));

    // A new session ends the hold, writing nothing of it.
    api_history_hold(1);
    ASSERT_EQ(api_history_add(R"({"url":"http://four","ts":4})"), 1);
    // No file is left to load, so this session starts empty: the entries held in memory, including
    // the one just added, are gone.
    ASSERT_EQ(api_init(dir_.path().c_str()), 1) << api_last_error();
    EXPECT_FALSE(std::filesystem::exists(history_file()));
    // No let-go was called, yet this add reaches the file at once, which shows that the new
    // session ended the hold. The file holds this entry alone.
    ASSERT_EQ(api_history_add(R"({"url":"http://five","ts":5})"), 1);
    Json after(read_text(history_file()));
    ASSERT_EQ(yyjson_arr_size(after.root()), 1u);
    EXPECT_EQ(after.str("/0/url"), "http://five");
}

}  // namespace
