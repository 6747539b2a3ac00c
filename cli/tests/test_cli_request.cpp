// `apiclient request`, `--version` and the usage errors, run as a process
// against loopback servers.
#include <algorithm>
#include <cmath>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "cli_fixture.h"
#include "servers.h"

using clitest::CliTest;
using clitest::FailsWith;
using clitest::Outcome;
using testsupport::HttpServer;
using testsupport::Json;
using testsupport::request_object;

namespace {

// A body with NUL, CR, LF and a byte that is not UTF-8.
const std::string kBinaryBody("a\0b\r\n\xff\0", 7);

// Runs `request` as a child process against a local server and checks its three results: the exit
// status, the exact bytes on standard output, and the notes, errors and timing chart on standard
// error. Echo routes send back what arrived, which lets the tests see the method, headers, query
// and body after variables and options were applied; the route added here serves bytes that text
// handling would spoil. Most runs pass --no-history, so that recording plays no part. The last
// tests feed the program bad files and arguments and expect a prompt failure with a fitting
// status.
void binary_route(httplib::Server &s) {
    s.Get("/binary", [](const httplib::Request &, httplib::Response &res) {
        res.set_header("X-Kind", "binary");
        res.set_content(kBinaryBody, "application/octet-stream");
    });
}

class RequestCli : public CliTest {
protected:
    // binary_route is handed over as a callback, which puts /binary beside the server's other
    // routes.
    HttpServer server{false, binary_route};
};

TEST_F(RequestCli, VersionAndHelpOfEverySubcommand) {
    Outcome v = cli({"--version"});
    EXPECT_EQ(v.status, 0);
    // The version macro is a literal joined at compile time, and the comparison is exact: one line
    // and nothing else.
    EXPECT_EQ(v.out, "apiclient " APICLIENT_VERSION "\n");
    for (const char *sub : {"request", "run", "import-postman", "export-postman", "history"}) {
        Outcome h = cli({sub, "--help"});
        EXPECT_EQ(h.status, 0) << sub;
        EXPECT_NE(h.out.find(std::string("Usage: apiclient ") + sub), std::string::npos) << sub << ": " << h.out;
        EXPECT_NE(h.out.find("Example"), std::string::npos) << sub;
    }
}

TEST_F(RequestCli, ShorthandSendsMethodHeadersAndBody) {
    Outcome o = cli({"request", "POST", server.url("/echo"), "-H", "X-Trace: abc", "-H", "Content-Type: text/plain",
                     "-d", "hello there", "--no-history"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    Json echo(o.out);
    EXPECT_EQ(echo.str("/method"), "POST");
    // -H was given twice and each use must add a header, not replace the one before.
    EXPECT_EQ(echo.str("/headers/X-Trace"), "abc");
    EXPECT_EQ(echo.str("/headers/Content-Type"), "text/plain");
    EXPECT_EQ(echo.str("/body"), "hello there");

    // A URL alone is a GET, or a POST with a body.
    Outcome get = cli({"request", server.url("/echo"), "--no-history"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(Json(get.out).str("/method"), "GET");
    Outcome post = cli({"request", server.url("/echo"), "-d", "x", "--no-history"});
    ASSERT_EQ(post.status, 0) << post.err;
    EXPECT_EQ(Json(post.out).str("/method"), "POST");
}

TEST_F(RequestCli, RequestObjectFromTextFileOrStdinWithVariables) {
    // Placeholders stand in the URL, its query, a header and the body, so one request shows that
    // they are filled in at all of these places.
    const std::string object =
        R"({"url":"{{base}}/echo?who={{who}}","method":"PUT","body":"{{greeting}}",)"
        R"("headers":{"X-Who":"{{who}}","Content-Type":"text/plain"}})";
    // The raw string is closed and reopened around server.url(""), since the port differs from run
    // to run.
    std::string env = write("env.json", R"({"base":")" + server.url("") + R"(","who":"file","greeting":"hi"})");
    std::string file = write("request.json", object);
    struct Case {
        std::string arg;
        std::string input;
    } cases[] = {{object, ""}, {"@" + file, ""}, {"-", object}};
    // The same object comes as literal text, as @FILE and as - for standard input, and must give
    // the same request each time. The input option matters to the last case alone.
    for (const Case &c : cases) {
        clitest::Options options;
        options.input = c.input;
        // --set overrides the file; a repeatable option before the argument
        // takes one value only.
        Outcome o = cli({"request", "--set", "who=cli", c.arg, "--env", env, "--no-history"}, options);
        ASSERT_EQ(o.status, 0) << c.arg << ": " << o.err;
        Json echo(o.out);
        EXPECT_EQ(echo.str("/method"), "PUT") << c.arg;
        EXPECT_EQ(echo.str("/query"), "who=cli") << c.arg;
        EXPECT_EQ(echo.str("/headers/X-Who"), "cli") << c.arg;
        // The greeting comes from the environment file: --set replaces the one name it gives, who,
        // and leaves the others.
        EXPECT_EQ(echo.str("/body"), "hi") << c.arg;
    }
}

TEST_F(RequestCli, AuthValuesTakeVariablesOnce) {
    Outcome o = cli({"request", request_object(server.url("/echo"), R"("auth":{"type":"bearer","token":"{{token}}"})"),
                     "--set", "token=s3cret", "--no-history"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Json(o.out).str("/headers/Authorization"), "Bearer s3cret");
    // A value is not scanned again for placeholders, as in the URL and headers.
    o = cli({"request", request_object(server.url("/echo"), R"("auth":{"type":"bearer","token":"{{token}}"})"),
             "--set", "token={{inner}}", "--set", "inner=x", "--no-history"});
    ASSERT_EQ(o.status, 0) << o.err;
    // inner does have a value here, so a second pass would have sent "Bearer x"; the braces that
    // are left show there was just one.
    EXPECT_EQ(Json(o.out).str("/headers/Authorization"), "Bearer {{inner}}");
}

TEST_F(RequestCli, BodyGoesToStdoutByteForByteWithTheHeadBeforeIt) {
    Outcome plain = cli({"request", "GET", server.url("/binary"), "--no-history"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, kBinaryBody);
    EXPECT_EQ(plain.err, "");

    // -i puts the head in the output, before the body, as curl does.
    Outcome head = cli({"request", "GET", server.url("/binary"), "-i", "--no-history"});
    ASSERT_EQ(head.status, 0) << head.err;
    EXPECT_EQ(head.err, "");
    EXPECT_EQ(head.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head.out;
    EXPECT_NE(head.out.find("\r\nX-Kind: binary\r\n"), std::string::npos) << head.out;
    EXPECT_NE(head.out.find("\r\nContent-Type: application/octet-stream\r\n"), std::string::npos) << head.out;
    ASSERT_GE(head.out.size(), kBinaryBody.size() + 4);
    EXPECT_EQ(head.out.substr(head.out.size() - kBinaryBody.size() - 4), "\r\n\r\n" + kBinaryBody);

    std::string big(300000, ' ');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    Outcome large = cli({"request", "GET", server.url("/bytes/300000"), "--no-history"});
    ASSERT_EQ(large.status, 0) << large.err;
    EXPECT_TRUE(large.out == big) << "body of " << large.out.size() << " bytes differs";
}

TEST_F(RequestCli, QueryPrintsPickedValuesInsteadOfTheBody) {
    Outcome o = cli({"request", "GET", server.url("/json"), "--query", "$.name", "--query", "/a/b/1", "--query", "$.a",
                     "--no-history"});
    ASSERT_EQ(o.status, 0) << o.err;
    // One line per --query, in the order given. A string is printed without quotes and an object
    // as compact JSON; /a/b/1 counts from 0 and so picks 20 out of [10,20].
    EXPECT_EQ(o.out, "x\n20\n{\"b\":[10,20]}\n");

    Outcome missing = cli({"request", "GET", server.url("/json"), "--query", "$.nope", "--no-history"});
    // The transfer worked but the path is not in the answer, which is status 1 and not the 2 of a
    // usage error.
    EXPECT_TRUE(FailsWith(missing, 1, "api_json_query: path '$.nope' not found"));
    // A path in brackets reaches the library as written, not as a list.
    Outcome bracket = cli({"request", "--query", "[0]", "GET", server.url("/json"), "--no-history"});
    EXPECT_TRUE(FailsWith(bracket, 1, "api_json_query: path '[0]' not found"));
}

// One row of the waterfall: "<label> <start> ms <duration> ms  <bar>", the
// bar being blanks up to its first column, then '#' (or one '|' for a phase
// too short to fill a column).
struct WaterfallRow {
    // -1 stays when no row with times was found, and the callers' checks for a duration of at
    // least 0 then fail.
    double start_ms = -1, duration_ms = -1;
    // Columns within the bar area, counted from 0.
    size_t from = 0, length = 0;
    bool tick = false;
};

// Reads the row by fixed columns: the label fills 0 to 7, the start 8 to 14, " ms" follows, the
// duration fills 18 to 24, then come " ms" and two blanks, and the bar begins at 30. A change to
// the chart's layout has to be made here as well.
WaterfallRow waterfall_row(const std::string &err, const std::string &label) {
    WaterfallRow row;
    for (const std::string &line : clitest::lines(err)) {
        // The blank after the label makes it match as a whole word, and a row without times, such
        // as a phase that did not happen, is passed over because its columns hold no numbers.
        if (line.rfind(label + " ", 0) != 0 || line.find(" ms ") == std::string::npos) continue;
        row.start_ms = std::stod(line.substr(8, 7));
        row.duration_ms = std::stod(line.substr(18, 7));
        std::string bar = line.substr(30);
        row.from = bar.find_first_not_of(' ');
        // The tick must be the whole rest of the row, so a bar with other marks beside it does not
        // count.
        row.tick = bar.substr(row.from) == "|";
        row.length = static_cast<size_t>(std::count(bar.begin(), bar.end(), '#'));
    }
    return row;
}

TEST_F(RequestCli, TimingWaterfallIsDrawnToScale) {
    Outcome o = cli({"request", "GET", server.url("/delay/300"), "--timing", "--no-history"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "done");
    // Standard error is no terminal: 80 columns, 46 of them for the bars.
    const double width = 46;
    WaterfallRow total = waterfall_row(o.err, "total");
    // Asserted and not merely expected, because the duration is the divisor for the scale below.
    ASSERT_GE(total.duration_ms, 300) << o.err;
    EXPECT_EQ(total.from, 0u) << o.err;
    EXPECT_EQ(total.length, 46u) << o.err;
    WaterfallRow ttfb = waterfall_row(o.err, "ttfb");
    // Adds the start because the times in a row are an offset and a length; the sum is the moment
    // at which the phase ended.
    EXPECT_GE(ttfb.start_ms + ttfb.duration_ms, 300) << "the server waits 300 ms before answering: " << o.err;
    for (const char *label : {"dns", "connect", "ttfb"}) {
        WaterfallRow row = waterfall_row(o.err, label);
        ASSERT_GE(row.duration_ms, 0) << label << ": " << o.err;
        // Maps a time to a column: with a total of 310 ms, a start of 155 ms falls on 155 / 310 *
        // 46 = 23. One column of tolerance is allowed, since the printed times used here are
        // already rounded.
        double from = std::round(row.start_ms / total.duration_ms * width);
        double to = std::round((row.start_ms + row.duration_ms) / total.duration_ms * width);
        EXPECT_NEAR(static_cast<double>(row.from), from, 1) << label << ": " << o.err;
        // When both ends round to the same column the bar has no width and must be a tick: from
        // 0.1 to 0.4 ms out of 310 ms, both ends give column 0.
        if (to > from)
            EXPECT_NEAR(static_cast<double>(row.length), to - from, 1) << label << ": " << o.err;
        else
            EXPECT_TRUE(row.tick) << label << ": " << o.err;
    }
    // Times below 10 ms have one decimal, longer ones none.
    for (const std::string &line : clitest::lines(o.err)) {
        // Passes over the heading and the rows without times, whose fields stod could not read.
        if (line.find(" ms ") == std::string::npos || line.rfind("phase", 0) == 0) continue;
        for (const std::string &field : {line.substr(8, 7), line.substr(18, 7)}) {
            double ms = std::stod(field);
            size_t dot = field.find('.');
            EXPECT_EQ(dot != std::string::npos, ms < 10) << line;
            if (dot != std::string::npos) {
                // The dot and a single digit must close the field: in "    0.4" the dot is at 5
                // and the size is 7, which leaves 2.
                EXPECT_EQ(field.size() - dot, 2u) << line;
            }
        }
    }
    // Starts out false, so a chart with no tls row fails the test just as a wrong one does.
    bool tls_dash = false;
    for (const std::string &line : clitest::lines(o.err))
        if (line.rfind("tls ", 0) == 0) tls_dash = line.back() == '-' && line.find('#') == std::string::npos;
    EXPECT_TRUE(tls_dash) << "plain HTTP has no TLS phase: " << o.err;
}

// A FIFO wherever the program reads a file (a FIFO would block the read until
// a writer came): refused at once, never waited on.
TEST_F(RequestCli, SpecialFilesAreRefusedWithoutWaiting) {
    alarm(60);  // a read that waits would hang the test instead of failing it
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string storage = dir.file("state");
    // The folder is private, so the run is not refused over its mode and reaches the FIFO inside
    // it.
    ASSERT_EQ(mkdir(storage.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((storage + "/history.json").c_str(), 0600), 0);
    // `request` and `run` must give this full message; for --env and import-postman the checks
    // below look for the name of the failing call.
    const std::string refused = "could not read '" + fifo + "': not a regular file";
    EXPECT_TRUE(FailsWith(cli({"request", "@" + fifo}), 3, refused));
    EXPECT_TRUE(FailsWith(cli({"run", fifo}), 3, refused));
    EXPECT_TRUE(FailsWith(cli({"request", "GET", server.url("/echo"), "--env", fifo}), 3, "api_env_load"));
    EXPECT_TRUE(FailsWith(cli({"import-postman", fifo, "-o", dir.file("out.json")}), 3, "api_import_postman"));
    // A history file that is a FIFO is one the program cannot use: it says so and records nothing.
    Outcome o = cli({"request", "GET", server.url("/status/200"), "--storage", storage});
    // As with a damaged history, the request itself succeeds and the trouble is just reported.
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("could not read '" + storage + "/history.json': not a regular file"), std::string::npos)
        << o.err;
    struct stat st;
    // lstat looks at the entry without opening it, and the type shows that the FIFO was not
    // replaced by a regular file.
    ASSERT_EQ(lstat((storage + "/history.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Cancels the alarm, whose signal would otherwise end the whole test process during a later
    // test.
    alarm(0);
}

TEST_F(RequestCli, FailuresExitWithOneLine) {
    std::string bad_env = write("bad-env.json", "{\"a\":");
    testsupport::BoundPort refused;
    std::string closed = refused.url("/");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string fragment;
    } cases[] = {
        {{"request", "GET", closed}, 7, "api_request: curl error (7)"},
        {{"request", "@" + dir.file("missing.json")}, 3, "could not read '" + dir.file("missing.json") + "'"},
        {{"request", "{\"url\":"}, 3, "invalid JSON in the request object"},
        {{"request", "[1]"}, 3, "must be a JSON object"},
        {{"request", "{\"method\":\"GET\"}"}, 3, "api_request: missing 'url'"},
        {{"request", "GET", server.url("/echo"), "--env", dir.file("missing.json")}, 3, "api_env_load"},
        {{"request", "GET", server.url("/echo"), "--env", bad_env}, 3, "api_env_load"},
        {{"request", "GET", server.url("/echo"), "--bogus"}, 2, "unknown option '--bogus'"},
        {{"request", "GET", server.url("/echo"), "-H", "no colon"}, 2, "-H expects 'Name: value'"},
        {{"request", "GET", server.url("/echo"), "--set", "novalue"}, 2, "--set expects NAME=VALUE"},
        {{"request", "POST", server.url("/echo"), "name=ada", "extra"}, 2, "'extra' after the URL is no item"},
        {{"request"}, 2, "missing URL"},
        {{"fetch"}, 2, "unknown subcommand 'fetch'"},
        {{}, 2, "subcommand"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        if (!args.empty() && args[0] == "request") args.push_back("--no-history");
        EXPECT_TRUE(FailsWith(cli(args), c.status, c.fragment)) << ::testing::PrintToString(c.args);
    }
}

}  // namespace
