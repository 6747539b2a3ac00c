// History through the program: what `request` records, where it is kept by
// default, what `history` lists, and that a bad history file is never lost.
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "cli_fixture.h"
#include "servers.h"

using clitest::CliTest;
using clitest::FailsWith;
using clitest::Outcome;
using testsupport::HttpServer;
using testsupport::Json;

namespace {

// These tests check the history kept by the program: they make requests against a local server,
// then read the record back through the history subcommand or straight from history.json. Entries
// are listed newest first, so index 0 is the last transfer made, and several checks depend on that
// order. The storage folder is either named with --storage or derived from the environment, and
// the rules for creating it differ between the two. Failures split in two: an unsuitable folder
// stops the request, while an unreadable history file costs only a warning.
class HistoryCli : public CliTest {
protected:
    HttpServer server;
};

TEST_F(HistoryCli, ListsRecordedRequestsNewestFirst) {
    ASSERT_EQ(cli({"request", "GET", server.url("/status/200")}).status, 0);
    ASSERT_EQ(cli({"request", "POST", server.url("/echo"), "-d", "x"}).status, 0);
    ASSERT_EQ(cli({"request", "GET", server.url("/status/404")}).status, 0);  // any completed transfer is exit 0
    // This request completes but must leave no entry, so the counts below are three and not four.
    ASSERT_EQ(cli({"request", "GET", server.url("/status/201"), "--no-history"}).status, 0);

    Outcome table = cli({"history"});
    ASSERT_EQ(table.status, 0) << table.err;
    std::vector<std::string> rows = clitest::lines(table.out);
    ASSERT_EQ(rows.size(), 4u) << table.out;  // heading and three entries
    EXPECT_NE(rows[0].find("METHOD"), std::string::npos);
    EXPECT_NE(rows[1].find("GET"), std::string::npos);
    // The spaces tie the match to the status column; the URL on the same row ends in "/404" and
    // would satisfy a bare "404".
    EXPECT_NE(rows[1].find(" 404 "), std::string::npos) << rows[1];
    EXPECT_NE(rows[1].find(server.url("/status/404")), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find("POST"), std::string::npos) << rows[2];
    EXPECT_NE(rows[3].find(server.url("/status/200")), std::string::npos) << rows[3];

    Outcome limited = cli({"history", "--limit", "2"});
    // The limit counts entries, not lines: two entries and the heading make three.
    EXPECT_EQ(clitest::lines(limited.out).size(), 3u) << limited.out;

    Outcome json = cli({"history", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    Json listing(json.out);
    // An ASSERT, since the lookups below need the entries to exist.
    ASSERT_EQ(yyjson_arr_size(listing.root()), 3u) << json.out;
    EXPECT_EQ(listing.str("/0/url"), server.url("/status/404"));
    EXPECT_EQ(yyjson_get_int(listing.at("/0/status")), 404);
    EXPECT_EQ(listing.str("/1/method"), "POST");
}

// Several URLs in one call: an entry for each transfer, in order, a refused
// one among them.
TEST_F(HistoryCli, RecordsEachUrlOfOneCall) {
    testsupport::BoundPort refused;
    Outcome o = cli({"request", "-X", "PUT", server.url("/echo"), refused.url("/gone"), server.url("/status/404")});
    ASSERT_EQ(o.status, 0) << o.err;
    Json listing(cli({"history", "--json"}).out);
    ASSERT_EQ(yyjson_arr_size(listing.root()), 3u) << listing.text("");
    // Newest first reverses the command line: index 0 is the third URL, 1 the refused one and 2
    // the first.
    EXPECT_EQ(listing.str("/0/url"), server.url("/status/404"));
    EXPECT_EQ(yyjson_get_int(listing.at("/0/status")), 404);
    EXPECT_EQ(listing.str("/1/url"), refused.url("/gone"));
    EXPECT_EQ(listing.str("/2/url"), server.url("/echo"));
    EXPECT_EQ(listing.str("/2/method"), "PUT");
    EXPECT_EQ(yyjson_get_int(listing.at("/2/status")), 200);
}

TEST_F(HistoryCli, RecordsTheUrlAsWrittenWithoutItsPassword) {
    // The address without its scheme, so that a user name and password can be put in front of the
    // host.
    std::string hostport = server.url("").substr(std::string("http://").size());
    // Variables are recorded as typed, not expanded, both in a plain URL and in a JSON request, so
    // a value passed with --set does not reach the history. A password becomes ***, while a user
    // name alone stays. In the last case the "a:b@c" belongs to the query and must not be taken
    // for credentials.
    struct Case {
        std::vector<std::string> args;
        std::string recorded;
    } cases[] = {
        {{"request", "{{base}}/status/200", "--set", "base=" + server.url("")}, "{{base}}/status/200"},
        {{"request", "{\"url\":\"{{base}}/status/{{code}}\"}", "--set", "base=" + server.url(""), "--set", "code=201"},
         "{{base}}/status/{{code}}"},
        {{"request", "http://ada:s3cret@" + hostport + "/status/200"}, "http://ada:***@" + hostport + "/status/200"},
        {{"request", "http://ada@" + hostport + "/status/200"}, "http://ada@" + hostport + "/status/200"},
        {{"request", "http://" + hostport + "/status/200?next=a:b@c"}, "http://" + hostport + "/status/200?next=a:b@c"},
    };
    for (const Case &c : cases) {
        Outcome o = cli(c.args);
        ASSERT_EQ(o.status, 0) << c.recorded << ": " << o.err;
        // A limit of 1 picks the newest entry, which is the request just made.
        Json listing(cli({"history", "--json", "--limit", "1"}).out);
        EXPECT_EQ(listing.str("/0/url"), c.recorded);
    }
    // Reads the file itself, because the listing alone could not tell a password masked on writing
    // from one masked only for display.
    std::string file = testsupport::read_text(default_storage() + "/history.json");
    EXPECT_EQ(file.find("s3cret"), std::string::npos) << file;
}

TEST_F(HistoryCli, DefaultStorageFollowsXdgDataHomeThenHome) {
    struct Case {
        std::optional<std::string> xdg;  // nullopt: unset
        std::string expected_file;
    } cases[] = {
        {dir.file("xdg-abs"), dir.file("xdg-abs/apiclient/history.json")},
        {std::string("relative/dir"), dir.file("home/.local/share/apiclient/history.json")},  // not absolute: ignored
        {std::nullopt, dir.file("home/.local/share/apiclient/history.json")},
    };
    for (const Case &c : cases) {
        clitest::Options options;
        // HOME points into the temporary folder in all three cases, so the fallback does not touch
        // the real home directory.
        options.set_env["HOME"] = dir.file("home");
        if (c.xdg)
            options.set_env["XDG_DATA_HOME"] = *c.xdg;
        else
            options.unset_env.push_back("XDG_DATA_HOME");
        // Runs through run_process directly: cli() would set XDG_DATA_HOME.
        Outcome o = clitest::run_process(APICLIENT_CLI_PATH, {"request", "GET", server.url("/status/200")}, options);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(testsupport::file_exists(c.expected_file)) << c.xdg.value_or("(unset)");
        struct stat st;
        ASSERT_EQ(stat(std::filesystem::path(c.expected_file).parent_path().c_str(), &st), 0);
        // 077 selects the permission bits of group and others. Mode 0700 leaves 0, while 0755
        // would leave 055 and fail.
        EXPECT_EQ(st.st_mode & 077, 0u) << "the storage folder is private";
        // The same environment is passed again, so reading must arrive at the same folder as
        // writing did.
        Outcome listed = clitest::run_process(APICLIENT_CLI_PATH, {"history", "--json"}, options);
        EXPECT_NE(listed.out.find(server.url("/status/200")), std::string::npos) << listed.out;
        // The second and third cases expect the same file. Without this removal the third would
        // pass on what the second left behind.
        std::filesystem::remove_all(dir.file("home"));
    }
}

// A storage folder that others may write into is refused before any request.
TEST_F(HistoryCli, AStorageFolderThatIsNotPrivateIsRefused) {
    std::string shared = dir.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    // A separate chmod is needed because the umask cuts the mode given to mkdir. 01777 is the mode
    // usual for /tmp: the sticky bit does not make a folder private enough.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    EXPECT_TRUE(FailsWith(cli({"request", "GET", server.url("/status/200"), "--storage", shared}), 3,
                          "api_init: storage directory '" + shared + "' is not private"));
    EXPECT_FALSE(testsupport::file_exists(shared + "/history.json"));
}

TEST_F(HistoryCli, ExplicitStorageCreatesItsLastFolderOnly) {
    // Neither "state" nor "nested" exists yet, so the folder lacks its parent as well.
    std::string storage = dir.file("state/nested");
    Outcome none = cli({"history", "--storage", storage});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
    // The notice goes to stderr and stdout stays empty, so a script reading the output sees no
    // stray text. With --json the same state gives an empty array, which still parses.
    EXPECT_NE(none.err.find("no history"), std::string::npos) << none.err;
    EXPECT_EQ(cli({"history", "--storage", storage, "--json"}).out, "[]\n");

    // A missing parent (a typo, say) is an error that creates nothing.
    for (const char *sub : {"request", "run"}) {
        std::vector<std::string> args = {sub};
        args.push_back(std::string(sub) == "run" ? write("c.json", "[{\"url\":\"" + server.url("/status/200") + "\"}]")
                                                  : server.url("/status/200"));
        args.insert(args.end(), {"--storage", storage});
        Outcome o = cli(args);
        EXPECT_TRUE(FailsWith(o, 3, "'" + storage + "': its parent does not exist")) << sub;
        // Checks the parent, not the storage folder: creating "state" and then failing would also
        // be wrong.
        EXPECT_FALSE(testsupport::file_exists(dir.file("state"))) << sub;
    }

    // Makes the parent only, leaving "nested" for the program to create.
    std::filesystem::create_directories(dir.file("state"));
    Outcome first = cli({"request", "GET", server.url("/status/200"), "--storage", storage});
    ASSERT_EQ(first.status, 0) << first.err;
    // The whole of stderr is compared, so creating the folder is announced once and nothing else
    // is said. The second request finds the folder and stays silent.
    EXPECT_EQ(first.err, "apiclient: created the storage directory '" + storage + "'\n");
    Outcome second = cli({"request", "GET", server.url("/status/200"), "--storage", storage});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_TRUE(testsupport::file_exists(storage + "/history.json"));
    // With --storage given, nothing may have been written to the default place either.
    EXPECT_FALSE(testsupport::file_exists(default_storage()));
    Json listing(cli({"history", "--storage", storage, "--json"}).out);
    EXPECT_EQ(yyjson_arr_size(listing.root()), 2u);

    // The default folder is made whole, without a word.
    Outcome xdg = cli({"request", server.url("/status/200")});
    ASSERT_EQ(xdg.status, 0) << xdg.err;
    EXPECT_EQ(xdg.err, "");
    EXPECT_TRUE(testsupport::file_exists(default_storage() + "/history.json"));
}

TEST_F(HistoryCli, ABadHistoryFileIsNeverOverwritten) {
    std::string storage = dir.file("state");
    ASSERT_EQ(mkdir(storage.c_str(), 0700), 0);
    const std::string broken = "[{\"method\":\"GET\",\"url\":\"http://kept\"";  // cut short
    testsupport::write_text(storage + "/history.json", broken);

    Outcome o = cli({"request", "GET", server.url("/status/200"), "--storage", storage});
    // The transfer itself worked, so trouble with the history does not change the exit status. The
    // response body stays alone on stdout and the warning takes a single line on stderr.
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "status 200");
    EXPECT_EQ(clitest::lines(o.err).size(), 1u) << o.err;
    EXPECT_NE(o.err.find("history.json"), std::string::npos) << o.err;
    EXPECT_EQ(testsupport::read_text(storage + "/history.json"), broken);

    // Here the history is what was asked for, so the same file is an error with status 3.
    EXPECT_TRUE(FailsWith(cli({"history", "--storage", storage}), 3, "is not a history file"));
    EXPECT_EQ(testsupport::read_text(storage + "/history.json"), broken);

    // An array larger than the library takes whole (4 MiB) is no history
    // either: the request warns and leaves it as it is.
    const std::string huge = "[\"" + std::string(4 * 1024 * 1024, 'x') + "\"]";
    // The content is valid JSON, so size is the only thing wrong with it: 4194304 letters plus two
    // brackets and two quotes make 4194308 bytes, 4 over the limit.
    testsupport::write_text(storage + "/history.json", huge);
    Outcome big = cli({"request", "GET", server.url("/status/200"), "--storage", storage});
    EXPECT_EQ(big.status, 0) << big.err;
    EXPECT_NE(big.err.find("could not be read whole; not recording history"), std::string::npos) << big.err;
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 4 MiB each.
    EXPECT_TRUE(testsupport::read_text(storage + "/history.json") == huge);
    // The file is not set aside under another name either; it stays where the user left it.
    EXPECT_FALSE(testsupport::file_exists(storage + "/history.json.bad"));
}

TEST_F(HistoryCli, BadLimitIsAUsageError) {
    // -3 is a number but out of range, "many" is no number. Both give 2, the status for a wrong
    // command line, as opposed to 3 for storage trouble.
    EXPECT_TRUE(FailsWith(cli({"history", "--limit", "-3"}), 2, "--limit"));
    EXPECT_TRUE(FailsWith(cli({"history", "--limit", "many"}), 2, "--limit"));
}

}  // namespace
