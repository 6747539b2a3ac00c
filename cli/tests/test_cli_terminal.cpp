// What the program shows on a terminal (a pseudo-terminal here) against what
// it writes to pipes and files: control bytes from servers escaped, JSON
// made readable and coloured, colour switched off by NO_COLOR and --color.
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "servers.h"

using clitest::CliTest;
using clitest::Outcome;
using testsupport::HttpServer;
using testsupport::RawServer;

namespace {

// A title change, a bell and a colour in a header, a screen clear and a C1
// CSI (U+009B) in the body.
const std::string kHostileHeader = "\x1b]0;pwned\x07red\x1b[31m";
// The literal is split after \x9b because a hex escape takes in every hex digit that follows, so
// "\x9b31m" would be read as one oversized escape. The bytes c2 9b are U+009B in UTF-8.
const std::string kHostileBody = "before\x1b[2Jafter\xc2\x9b" "31m\n";
const std::string kHostile = "HTTP/1.1 200 OK\r\nX-Evil: " + kHostileHeader + "\r\nContent-Length: " +
                             std::to_string(kHostileBody.size()) + "\r\nConnection: close\r\n\r\n" + kHostileBody;

class TerminalCli : public CliTest {
protected:
    // Runs "request" with each output stream separately set as a terminal or not. The subcommand
    // goes in front of args and --no-history behind, so callers pass only the options and URL
    // under test.
    Outcome request(std::vector<std::string> args, bool out_tty, bool err_tty,
                    std::map<std::string, std::string> env = {}) {
        clitest::Options options;
        options.stdout_terminal = out_tty;
        options.stderr_terminal = err_tty;
        options.set_env = env;
        // A NO_COLOR inherited from the developer's shell would make the colour tests fail. Tests
        // that want it pass it in env, and they rely on that value winning over this removal.
        options.unset_env.push_back("NO_COLOR");
        args.insert(args.begin(), "request");
        args.push_back("--no-history");
        return cli(args, options);
    }
};

TEST_F(TerminalCli, ControlBytesFromTheServerAreEscapedOnATerminalOnly) {
    RawServer server(kHostile);
    // NO_COLOR keeps the client's own colour sequences out of the output, so any ESC byte found
    // below must have come from the server.
    Outcome tty = request({"-i", "-v", server.url("/")}, true, true, {{"NO_COLOR", "1"}});
    ASSERT_EQ(tty.status, 0) << tty.err;
    // Both streams are checked because -i shows the headers on standard output and -v shows them
    // on standard error.
    for (const std::string *shown : {&tty.out, &tty.err}) {
        EXPECT_EQ(shown->find('\x1b'), std::string::npos) << *shown;
        EXPECT_EQ(shown->find('\x07'), std::string::npos) << *shown;
        EXPECT_EQ(shown->find("\xc2\x9b"), std::string::npos) << *shown;
        EXPECT_NE(shown->find("X-Evil: \\e]0;pwned\\x07red\\e[31m"), std::string::npos) << *shown;
    }
    EXPECT_NE(tty.out.find("before\\e[2Jafter\\u009b31m\n"), std::string::npos) << tty.out;

    // Pipes get the bytes as they came.
    Outcome pipe = request({"-i", server.url("/")}, false, false);
    ASSERT_EQ(pipe.status, 0) << pipe.err;
    EXPECT_NE(pipe.out.find("X-Evil: " + kHostileHeader + "\r\n"), std::string::npos);
    EXPECT_EQ(pipe.out.substr(pipe.out.size() - kHostileBody.size()), kHostileBody);
    // So does a file, with standard output a terminal.
    std::string file = dir.file("body");
    // Escaping depends on where the bytes end up: both streams are terminals here, yet the saved
    // file must hold the raw bytes.
    ASSERT_EQ(request({server.url("/"), "-i", "-o", file}, true, true).status, 0);
    std::string saved = testsupport::read_text(file);
    EXPECT_NE(saved.find("X-Evil: " + kHostileHeader + "\r\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.substr(saved.size() - kHostileBody.size()), kHostileBody);

    // Messages carry text from the command line or the server: escaped too.
    clitest::Options tty_err;
    tty_err.stderr_terminal = true;
    Outcome typo = cli({"\x1b[31mred"}, tty_err);
    EXPECT_EQ(typo.err, "apiclient: unknown subcommand '\\e[31mred' (see 'apiclient --help')\n");
    EXPECT_EQ(cli({"\x1b[31mred"}).err, "apiclient: unknown subcommand '\x1b[31mred' (see 'apiclient --help')\n");
}

// What -w prints of a server's answer is escaped on a terminal as -i escapes
// it; a pipe gets the bytes.
TEST_F(TerminalCli, WriteOutEscapesWhatTheServerSentOnATerminalOnly) {
    const std::string type = "text/\x1b[2Jplain\x07";
    RawServer server("HTTP/1.1 200 OK\r\nX-Evil: " + kHostileHeader + "\r\nContent-Type: " + type +
                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // The doubled backslash hands the client a literal \n, which it must turn into a line break
    // itself. The lower-case x-evil also checks that header lookup ignores case.
    const std::string format = "[%header{x-evil}][%{content_type}][%{http_code}]\\n";
    // With the body sent to /dev/null, standard output holds only the -w text, so the whole of it
    // can be compared. Colour is left on, and the exact match shows that none is added.
    Outcome tty = request({"-s", "-o", "/dev/null", "-w", format, server.url("/")}, true, true);
    ASSERT_EQ(tty.status, 0) << tty.err;
    EXPECT_EQ(tty.out, "[\\e]0;pwned\\x07red\\e[31m][text/\\e[2Jplain\\x07][200]\n");
    Outcome pipe = request({"-s", "-o", "/dev/null", "-w", format, server.url("/")}, false, false);
    ASSERT_EQ(pipe.status, 0) << pipe.err;
    EXPECT_EQ(pipe.out, "[" + kHostileHeader + "][" + type + "][200]\n");
}

TEST_F(TerminalCli, StatusLinesAreColouredByClassOnATerminal) {
    HttpServer server;
    Outcome ok = request({"-i", "-v", server.url("/status/200")}, true, true);
    ASSERT_EQ(ok.status, 0) << ok.err;
    // rfind with position 0 can match only at the start, so this is a prefix test. The trailing
    // \033[36m requires the first header to open in cyan.
    EXPECT_EQ(ok.out.rfind("\033[32mHTTP/1.1 200 OK\033[0m\r\n\033[36m", 0), 0u) << ok.out;
    EXPECT_NE(ok.err.find("< \033[32mHTTP/1.1 200 OK\033[0m\n"), std::string::npos) << ok.err;
    Outcome missing = request({"-i", server.url("/status/404")}, true, false);
    // Colour follows the status class: green for 200, red for 404, yellow for 302.
    EXPECT_EQ(missing.out.rfind("\033[31mHTTP/1.1 404 Not Found\033[0m\r\n", 0), 0u) << missing.out;
    Outcome moved = request({"-I", server.url("/redirect/1")}, true, false);
    EXPECT_EQ(moved.out.rfind("\033[33mHTTP/1.1 302 Found\033[0m\r\n", 0), 0u) << moved.out;

    // Three separate reasons for plain output: the environment, the option, and standard output
    // not being a terminal.
    for (const Outcome &plain : {request({"-i", server.url("/status/200")}, true, false, {{"NO_COLOR", "1"}}),
                                 request({"-i", server.url("/status/200"), "--color", "off"}, true, false),
                                 request({"-i", server.url("/status/200")}, false, false)})
        EXPECT_EQ(plain.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << plain.out;
}

TEST_F(TerminalCli, JsonIsIndentedAndColouredOnATerminal) {
    HttpServer server;
    // "a.b" is a single key containing a dot, distinct from b nested in a, and must stay so when
    // indented.
    const std::string indented =
        "{\n  \"a\": {\n    \"b\": [\n      10,\n      20\n    ]\n  },\n  \"a.b\": 5,\n  \"name\": \"x\"\n}\n";
    Outcome color = request({server.url("/json")}, true, false);
    ASSERT_EQ(color.status, 0) << color.err;
    EXPECT_NE(color.out.find("\033[34m\"name\"\033[0m: \033[32m\"x\"\033[0m"), std::string::npos) << color.out;
    EXPECT_NE(color.out.find("\033[36m10\033[0m"), std::string::npos) << color.out;

    // Switching colour off leaves the indentation in place; only --pretty none removes that.
    EXPECT_EQ(request({server.url("/json")}, true, false, {{"NO_COLOR", "1"}}).out, indented);
    EXPECT_EQ(request({server.url("/json"), "--color", "off"}, true, false).out, indented);
    // Even unindented, terminal output ends with a line break, which the piped body below doesn't
    // have.
    EXPECT_EQ(request({server.url("/json"), "--pretty", "none"}, true, false).out,
              "{\"a\":{\"b\":[10,20]},\"a.b\":5,\"name\":\"x\"}\n");
    // Standard error being a terminal must not affect how the body is written to a piped standard
    // output.
    EXPECT_EQ(request({server.url("/json")}, false, true).out, "{\"a\":{\"b\":[10,20]},\"a.b\":5,\"name\":\"x\"}");
}

}  // namespace
