// `apiclient request` beside curl itself: the same command line against the
// same loopback server, and the bytes each sends and prints compared where
// curl's are stable. Skipped where curl is not installed.
#include <algorithm>
#include <atomic>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include <sys/stat.h>

#include "cli_fixture.h"
#include "file_fixtures.h"
#include "servers.h"
#include "tls_cert.h"

using clitest::CliTest;
using clitest::Outcome;
using testsupport::HttpServer;
using testsupport::RawServer;

namespace {

const char kCurl[] = "/usr/bin/curl";

// A response with header names in mixed case and a reason of its own.
const std::string kMixed =
    "HTTP/1.1 201 Made It\r\nX-Mixed-CASE: one\r\ncontent-type: text/plain; charset=utf-8\r\nX-Mixed-Case: two\r\n"
    "Content-Length: 5\r\nConnection: close\r\n\r\nhello";

// The lines of a request head that both send alike: libcurl's defaults
// (User-Agent, Accept, Accept-Encoding, which this program sets its own way)
// left out, the rest sorted.
std::vector<std::string> comparable_head(const std::string &wire) {
    std::vector<std::string> out;
    std::string head = wire.substr(0, wire.find("\r\n\r\n"));
    size_t start = 0;
    while (start <= head.size()) {
        size_t end = head.find("\r\n", start);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(start, end - start);
        start = end + 2;
        for (const char *skip : {"User-Agent:", "Accept:", "Accept-Encoding:"})
            if (line.rfind(skip, 0) == 0) line.clear();
        if (!line.empty()) out.push_back(line);
    }
    std::sort(out.begin() + (out.empty() ? 0 : 1), out.end());
    return out;
}

std::string body_of(const std::string &wire) {
    size_t end = wire.find("\r\n\r\n");
    return end == std::string::npos ? "" : wire.substr(end + 4);
}

// The lines of -v's output that start with mark ('<' or '>'), without CR.
std::vector<std::string> marked(const std::string &err, char mark) {
    std::vector<std::string> out;
    for (std::string line : clitest::lines(err)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == mark) out.push_back(line);
    }
    return out;
}

class CurlOracle : public CliTest {
protected:
    void SetUp() override {
        if (::access(kCurl, X_OK) != 0) GTEST_SKIP() << "no curl to compare with";
    }
    // Run in the current directory cwd, when given, with input on its
    // standard input.
    Outcome curl(std::vector<std::string> args, const std::string &cwd = "", const std::string &input = "") {
        args.insert(args.begin(), "-s");
        clitest::Options options = curl_env();
        options.cwd = cwd;
        options.input = input;
        return clitest::run_process(kCurl, args, options);
    }
    // curl without the user's configuration or proxies.
    static clitest::Options curl_env() {
        clitest::Options o;
        o.unset_env = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
        o.set_env["CURL_HOME"] = "/nonexistent";
        return o;
    }
};

TEST_F(CurlOracle, RequestsGoOutAsCurlSendsThem) {
    RawServer raw{kMixed};
    std::string url = raw.url("/p");
    RawServer proxy{kMixed};
    std::string upload = write("up load#1.bin", std::string("line1\nline2\0x\r\n", 15));
    std::vector<std::vector<std::string>> cases = {
        {url},
        // -T: curl's Expect left out, its 1 s wait for a 100 with it.
        {"-T", upload, "-H", "Expect:", raw.url("/dir/")},
        {"-T", upload, "-H", "Expect:", raw.url("")},
        {"-T", upload, "-H", "Expect:", "-X", "POST", url + "?q=1"},
        {url, "--data-urlencode", "a=b c&d", "--data-urlencode", "=x+y z", "-d", "k=v"},
        {url, "--data-urlencode", "plain text"},
        {"-G", url, "-d", "a=1", "--data-urlencode", "q=a b"},
        {"-G", url + "?x=0", "-d", "a=1"},
        {"-G", "-I", url, "-d", "a=1"},
        {"-e", "http://referrer.invalid/page", url},
        {"--url", url, "-X", "PATCH", "-d", "x"},
        {"-X", "PUT", url, "-H", "X-A: 1", "-H", "X-A: 2", "-d", "body"},
        {url, "-u", "ada:s3cret", "-A", "agent/1", "-b", "a=1"},
        {"-x", proxy.url(""), "http://example.invalid/through?q=1"},
        // Dot segments squashed, as curl does, unless --path-as-is.
        {raw.url("/a/./b/../c/.?q=/../x#/./f")},
        {raw.url("/a/b/../../../c/..")},
        {raw.url("/a/.b/..c/./")},
        {"--path-as-is", raw.url("/a/./b/../c")},
    };
    for (const auto &args : cases) {
        std::string label = ::testing::PrintToString(args);
        RawServer &server = args.back().find("example.invalid") != std::string::npos ? proxy : raw;
        Outcome c = curl(args);
        ASSERT_EQ(c.status, 0) << label << ": " << c.err;
        std::string theirs = server.last_request();
        Outcome o = request(args);
        ASSERT_EQ(o.status, 0) << label << ": " << o.err;
        std::string mine = server.last_request();
        EXPECT_EQ(comparable_head(mine), comparable_head(theirs)) << label << "\nours:\n" << mine << "\ncurl:\n" << theirs;
        EXPECT_EQ(body_of(mine), body_of(theirs)) << label;
        EXPECT_EQ(o.out, c.out) << label;
    }
}

// -i and -I print the status line and header lines as they came.
TEST_F(CurlOracle, HeadIsPrintedAsReceived) {
    RawServer raw{kMixed};
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-i", raw.url("/")},
                                                 std::vector<std::string>{"-I", raw.url("/")}}) {
        Outcome c = curl(args);
        Outcome o = request(args);
        ASSERT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(o.out, c.out) << ::testing::PrintToString(args);
    }
}

// -v: the response lines are curl's; the request lines are what went out
// (this program's User-Agent and Accept-Encoding, credentials masked).
TEST_F(CurlOracle, VerboseShowsTheHeadsAsSent) {
    RawServer raw{kMixed};
    std::vector<std::string> args = {"-v", raw.url("/v?x=1"), "-u", "ada:s3cret", "-H", "X-Extra: yes"};
    Outcome c = curl(args);
    std::string theirs = raw.last_request();
    Outcome o = request(args);
    std::string mine = raw.last_request();
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(marked(o.err, '<'), marked(c.err, '<')) << o.err << "\n---\n" << c.err;
    // Our '>' lines are our own wire bytes, masked.
    std::vector<std::string> sent;
    std::string head = mine.substr(0, mine.find("\r\n\r\n"));
    for (std::string line : clitest::lines(head)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        sent.push_back("> " + (line.rfind("Authorization: ", 0) == 0 ? std::string("Authorization: Basic ***") : line));
    }
    sent.push_back("> ");
    EXPECT_EQ(marked(o.err, '>'), sent) << o.err;
    EXPECT_EQ(o.err.find("s3cret"), std::string::npos);
    EXPECT_EQ(o.err.find("YWRhOnMzY3JldA"), std::string::npos);
    EXPECT_EQ(marked(c.err, '>')[0], marked(o.err, '>')[0]);  // the request line
    EXPECT_EQ(o.out, c.out);
}

TEST_F(CurlOracle, WriteOutVariablesAreCurls) {
    HttpServer server;
    RawServer raw{kMixed};
    const char *stable =
        "%{http_code} %{response_code} %{url_effective} %{num_redirects} %{http_version} %{remote_ip} "
        "%{remote_port} %{size_download} %{content_type} %header{x-mixed-case} %{method} %{exitcode} %%\\n";
    // /echo answers with the request, whose User-Agent differs: no size.
    const char *redirected =
        "%{http_code} %{url_effective} %{num_redirects} %{http_version} %{remote_port} %{content_type} %{method}";
    std::vector<std::vector<std::string>> cases = {
        {"-o", "/dev/null", "-w", stable, raw.url("/plain")},
        {"-L", "-o", "/dev/null", "-w", redirected, server.url("/redirect/2")},
        {"-o", "/dev/null", "-w", stable, server.url("/redirect/2")},
    };
    for (const auto &args : cases) {
        Outcome c = curl(args);
        Outcome o = request(args);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(o.out, c.out) << ::testing::PrintToString(args);
    }
    // Times in seconds with microseconds; speed in bytes per second. The
    // values differ from run to run: their form is curl's, and they are
    // not whole milliseconds.
    const char *times =
        "%{time_namelookup} %{time_connect} %{time_appconnect} %{time_pretransfer} %{time_starttransfer} "
        "%{time_redirect} %{time_total} %{speed_download}";
    std::regex form(R"((\d+\.\d{6} ){7}\d+)");
    Outcome c = curl({"-o", "/dev/null", "-w", times, server.url("/bytes/1000")});
    Outcome o = request({"-o", "/dev/null", "-w", times, server.url("/bytes/1000")});
    EXPECT_TRUE(std::regex_match(c.out, form)) << c.out;
    EXPECT_TRUE(std::regex_match(o.out, form)) << o.out;
    std::smatch total;
    ASSERT_TRUE(std::regex_search(o.out, total, std::regex(R"((\d+)\.(\d{6}) \d+$)")));
    EXPECT_NE(total[2].str().substr(3), "000") << "whole milliseconds: " << o.out;

    // %{json}: the variables both know, with the same values.
    Outcome cj = curl({"-o", "/dev/null", "-w", "%{json}", raw.url("/j")});
    Outcome oj = request({"-o", "/dev/null", "-w", "%{json}", raw.url("/j")});
    testsupport::Json theirs(cj.out), mine(oj.out);
    for (const char *key : {"/http_code", "/response_code", "/num_redirects", "/remote_port", "/size_download",
                            "/exitcode"})
        EXPECT_EQ(mine.integer(key), theirs.integer(key)) << key << "\n" << oj.out << "\n" << cj.out;
    for (const char *key : {"/url_effective", "/http_version", "/remote_ip", "/content_type", "/method"})
        EXPECT_EQ(mine.str(key), theirs.str(key)) << key << "\n" << oj.out << "\n" << cj.out;
}

// -O names the file by the URL's last path segment in the current
// directory, and refuses a URL without one before any request; -D writes the
// head as received, -c the cookies set, to a file or to standard output.
TEST_F(CurlOracle, OutputFilesAreCurls) {
    RawServer raw{kMixed};
    RawServer cookies{
        "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2; Path=/; HttpOnly; Expires=Fri, 01 Jan 2038 00:00:00 "
        "GMT\r\nSet-Cookie: c=3; Domain=127.0.0.1; Secure\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"};
    // A redirect that sets a cookie; the next hop says whether it came back.
    RawServer hops{[](int fd, const std::string &request) {
        bool sent = request.find("\r\nCookie: s=1\r\n") != std::string::npos;
        RawServer::send_all(fd, request.rfind("GET /next ", 0) == 0
                                    ? std::string("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: close\r\n\r\n") +
                                          (sent ? "y" : "n")
                                    : "HTTP/1.1 302 Found\r\nLocation: /next\r\nSet-Cookie: s=1\r\nContent-Length: "
                                      "0\r\nConnection: close\r\n\r\n");
    }};
    std::string theirs_dir = dir.file("curl"), mine_dir = dir.file("ours");
    ASSERT_EQ(::mkdir(theirs_dir.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(mine_dir.c_str(), 0700), 0);
    struct Case {
        std::vector<std::string> args;
        std::string file;  // the file both should write, "" for none
    } cases[] = {
        {{"-O", raw.url("/dir/get.txt?q=1#frag")}, "get.txt"},
        {{"-O", raw.url("/a%20b")}, "a%20b"},
        {{"-O", raw.url("/dir/")}, ""},
        {{"-O", raw.url("/dir/..")}, ""},
        {{"--remote-name", raw.url("")}, ""},
        {{"-D", "head.txt", "-o", "body.txt", raw.url("/h")}, "head.txt"},
        {{"-D", "-", raw.url("/h")}, ""},
        {{"-D", "head-only.txt", "-I", raw.url("/h")}, "head-only.txt"},
        // -c: the cookies set, in curl's file (none: the header lines alone).
        {{"-c", "jar.txt", cookies.url("/x/y")}, "jar.txt"},
        {{"-c", "-", "-o", "/dev/null", cookies.url("/")}, ""},
        {{"-c", "empty.txt", raw.url("/h")}, "empty.txt"},
        {{"-L", "-c", "hops.txt", hops.url("/a")}, "hops.txt"},
    };
    for (const Case &k : cases) {
        std::string label = ::testing::PrintToString(k.args);
        Outcome c = curl(k.args, theirs_dir);
        size_t before = raw.requests().size();
        clitest::Options in_mine;
        in_mine.cwd = mine_dir;
        Outcome o = request(k.args, in_mine);
        EXPECT_EQ(o.status, c.status) << label << ": " << o.err;
        EXPECT_EQ(o.out, c.out) << label;
        if (c.status != 0) {
            EXPECT_EQ(raw.requests().size(), before) << label << ": a request was sent";
        }
        if (k.file.empty()) continue;
        bool read = false;
        std::string expected = testsupport::read_text(theirs_dir + "/" + k.file, &read);
        ASSERT_TRUE(read) << label << ": curl wrote no " << k.file;
        EXPECT_EQ(testsupport::read_text(mine_dir + "/" + k.file), expected) << label;
    }
}

// Several URLs in one call, as curl runs them: in order (--url among the
// words where it stands), -o and -O paired with the URLs in turn and the
// rest on standard output, -w and -c after each transfer, -D's heads one
// after the other, -d (standard input's too) and -X for every URL, -T
// paired as -o; a transfer that fails leaves the next to run and the exit
// status is the last one's; a URL that cannot be set up (-O without a file
// name) ends the call there.
TEST_F(CurlOracle, SeveralUrlsAsCurlRunsThem) {
    // Each path answers with a body naming it; /missing is a 404, /cookie/N
    // sets cN=N.
    RawServer site{[](int fd, const std::string &request) {
        size_t start = request.find(' ') + 1;
        std::string path = request.substr(start, request.find(' ', start) - start);
        std::string body = "body of " + path + "\n";
        std::string head = path == "/missing" ? "HTTP/1.1 404 Not Here\r\n" : "HTTP/1.1 200 OK\r\nX-Path: " + path + "\r\n";
        if (path.rfind("/cookie/", 0) == 0) head += "Set-Cookie: c" + path.substr(8) + "=" + path.substr(8) + "; Path=/\r\n";
        RawServer::send_all(fd, head + "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\nConnection: close\r\n\r\n" + body);
    }};
    auto s = [&](const std::string &path) { return site.url(path); };
    testsupport::BoundPort refused;
    std::string upload = write("up.txt", "uploaded\n"), second = write("second.txt", "second upload\n");
    const std::string codes = "%{http_code} %{exitcode} %{url_effective}\\n";
    std::vector<std::vector<std::string>> cases = {
        {"-o", "first.txt", s("/a"), s("/b")},
        {s("/a"), "-o", "one", s("/b"), "-o", "two", "-o", "three"},
        {"-O", "-o", "two", s("/dir/one.txt"), s("/b")},
        {"-o", "one", "--remote-name", s("/a"), s("/dir/two.txt")},
        {s("/b"), "--url", s("/a"), "--url", s("/c"), "-w", "%{url_effective}\\n"},
        {"-w", codes, refused.url("/"), s("/a")},
        {"-w", codes, s("/a"), refused.url("/")},
        {"-w", codes, s("/a"), "http://:80/", s("/b")},  // a URL libcurl refuses, in the middle
        {"-f", "-w", codes, s("/missing"), s("/a")},
        {"-f", "-w", codes, s("/a"), s("/missing")},
        {"-O", s("/dir/a.txt"), "-O", s("/dir/")},
        {"-O", s("/dir/"), "-O", s("/dir/a.txt")},
        {"-i", s("/a"), s("/missing")},
        {"-I", s("/a"), s("/b")},
        {"-D", "heads.txt", s("/a"), s("/missing")},
        {"-D", "-", s("/a"), s("/b")},
        {"-c", "-", "-w", codes, "-o", "/dev/null", "-o", "/dev/null", s("/cookie/1"), s("/cookie/2")},
        {"-c", "jar.txt", s("/cookie/1"), s("/cookie/2")},
        {"-f", "-c", "-", "-o", "/dev/null", s("/cookie/1"), s("/missing")},
        {"-d", "x=1", "-X", "PATCH", s("/a"), s("/b")},
        {"-d", "@-", s("/a"), s("/b")},
        {"-G", "-d", "q=1", s("/a"), s("/b?x=0")},
        {"-T", upload, "-H", "Expect:", s("/up/"), s("/b")},
        {"-T", upload, "-T", second, "-H", "Expect:", s("/up/"), s("/b"), s("/c")},
        {"-o", dir.file("no/such/dir"), s("/a"), s("/b")},
        {"-o", "one", s("/a"), "-o", dir.file("no/such/dir"), s("/b")},
    };
    int n = 0;
    for (const auto &args : cases) {
        std::string label = ::testing::PrintToString(args);
        std::string theirs_dir = dir.file("curl" + std::to_string(n)), mine_dir = dir.file("ours" + std::to_string(n));
        ++n;
        ASSERT_EQ(::mkdir(theirs_dir.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(mine_dir.c_str(), 0700), 0);
        size_t before = site.requests().size();
        const std::string input = "piped=1\n&more\n";
        Outcome c = curl(args, theirs_dir, input);
        std::vector<std::string> theirs = site.requests();
        theirs.erase(theirs.begin(), theirs.begin() + before);
        clitest::Options in_mine;
        in_mine.cwd = mine_dir;
        in_mine.input = input;
        Outcome o = request(args, in_mine);
        std::vector<std::string> mine = site.requests();
        mine.erase(mine.begin(), mine.begin() + before + theirs.size());
        EXPECT_EQ(o.status, c.status) << label << ": " << o.err;
        EXPECT_EQ(o.out, c.out) << label;
        ASSERT_EQ(mine.size(), theirs.size()) << label;
        for (size_t i = 0; i < mine.size(); ++i) {
            EXPECT_EQ(comparable_head(mine[i]), comparable_head(theirs[i])) << label << " #" << i << "\n" << mine[i];
            EXPECT_EQ(body_of(mine[i]), body_of(theirs[i])) << label << " #" << i;
        }
        std::vector<std::string> files = testsupport::list_dir(theirs_dir);
        EXPECT_EQ(testsupport::list_dir(mine_dir), files) << label;
        for (const std::string &file : files)
            EXPECT_EQ(testsupport::read_text(mine_dir + "/" + file), testsupport::read_text(theirs_dir + "/" + file))
                << label << ": " << file;
    }
    // -v: each transfer's response head in turn.
    std::vector<std::string> verbose = {"-v", "-o", "/dev/null", s("/a"), s("/missing")};
    EXPECT_EQ(marked(request(verbose).err, '<'), marked(curl(verbose).err, '<'));
}

// --retry: a transient status is tried again after the delay (a file starts
// over, standard output keeps what came, -D gets each try's head); a status
// that is not transient is not. Each server answers the first request of
// each run with the failure, later ones with "ok".
TEST_F(CurlOracle, RetriesAsCurlDoes) {
    struct FailingFirst {
        explicit FailingFirst(const std::string &status)
            : server([this, status](int fd, const std::string &) {
                  RawServer::send_all(fd, count++ == 0 ? "HTTP/1.1 " + status +
                                                             "\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbad\n"
                                                       : "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: "
                                                         "close\r\n\r\nok\n");
              }) {}
        std::atomic<int> count{0};
        RawServer server;
    };
    FailingFirst unavailable{"503 Busy"}, many{"429 Slow Down"}, missing{"404 Gone"};
    struct Case {
        FailingFirst &at;
        std::vector<std::string> args;
        int tries;
    } cases[] = {
        {unavailable, {"--retry", "2", "--retry-delay", "1", "-D", "-"}, 2},
        {many, {"--retry", "1", "-o", "body.txt"}, 2},
        {missing, {"--retry", "3", "-f"}, 1},
        {unavailable, {}, 1},
    };
    for (Case &k : cases) {
        std::vector<std::string> args = k.args;
        args.push_back(k.at.server.url("/r"));
        std::string label = ::testing::PrintToString(args);
        std::vector<std::string> curl_args = args;
        for (auto &a : curl_args)
            if (a == "body.txt") a = dir.file("curl-body.txt");
        k.at.count = 0;
        Outcome c = curl(curl_args);
        ASSERT_EQ(k.at.count, k.tries) << label << ": curl's tries";
        for (auto &a : args)
            if (a == "body.txt") a = dir.file("our-body.txt");
        k.at.count = 0;
        Outcome o = request(args);
        EXPECT_EQ(k.at.count, k.tries) << label;
        EXPECT_EQ(o.status, c.status) << label << ": " << o.err;
        EXPECT_EQ(o.out, c.out) << label;
    }
    EXPECT_EQ(testsupport::read_text(dir.file("our-body.txt")), testsupport::read_text(dir.file("curl-body.txt")));
    EXPECT_EQ(testsupport::read_text(dir.file("our-body.txt")), "ok\n");
}

// A transfer that fails exits with curl's code.
TEST_F(CurlOracle, FailedTransfersExitWithCurlsCode) {
    testsupport::BoundPort refused;
    HttpServer server;
    testsupport::TestCa ca;
    HttpServer tls(ca.server().cert, ca.server().key);
    std::vector<std::vector<std::string>> cases = {
        {refused.url("/")},                             // 7
        {"-m", "0.2", server.url("/delay/2000")},       // 28
        {tls.url("/status/200")},                       // 60
        {"-L", "--max-redirs", "1", server.url("/redirect/3")},  // 47
        {"-f", server.url("/status/404")},              // 22
    };
    for (const auto &args : cases) {
        Outcome c = curl(args);
        Outcome o = request(args);
        EXPECT_NE(c.status, 0) << ::testing::PrintToString(args);
        EXPECT_EQ(o.status, c.status) << ::testing::PrintToString(args) << ": " << o.err;
    }
}

// httpie's line: a URL without a scheme after the method, the localhost
// shorthand, and the items that follow; Name:value after the URL stays a
// header.
TEST_F(CliTest, HttpieLinesReachTheServer) {
    RawServer raw{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"};
    std::string hostport = "127.0.0.1:" + std::to_string(raw.port());
    std::string port = std::to_string(raw.port());
    struct Case {
        std::vector<std::string> args;
        std::string request_line;
        std::string in_head;  // a further line of the head, or ""
        std::string body;
    } cases[] = {
        {{"POST", hostport + "/x", "name=v"}, "POST /x HTTP/1.1", "Content-Type: application/json", "{\"name\":\"v\"}"},
        {{"GET", hostport + "/x", "X-A:1"}, "GET /x HTTP/1.1", "X-A: 1", ""},
        {{hostport + "/x", "q==1", "X-Port:8080"}, "GET /x?q=1 HTTP/1.1", "X-Port: 8080", ""},
        {{"PUT", hostport, "a:=1"}, "PUT / HTTP/1.1", "", "{\"a\":1}"},
        {{"POST", ":" + port + "/local", "n=1"}, "POST /local HTTP/1.1", "Host: localhost:" + port, "{\"n\":\"1\"}"},
        {{":" + port + "/local"}, "GET /local HTTP/1.1", "Host: localhost:" + port, ""},
        {{"delete", hostport + "/d"}, "DELETE /d HTTP/1.1", "", ""},
    };
    for (const Case &c : cases) {
        Outcome o = request(c.args);
        std::string label = ::testing::PrintToString(c.args);
        ASSERT_EQ(o.status, 0) << label << ": " << o.err;
        std::string wire = raw.last_request();
        EXPECT_EQ(wire.rfind(c.request_line + "\r\n", 0), 0u) << label << ":\n" << wire;
        if (!c.in_head.empty()) {
            EXPECT_NE(wire.find("\r\n" + c.in_head + "\r\n"), std::string::npos) << label << ":\n" << wire;
        }
        EXPECT_EQ(body_of(wire), c.body) << label;
    }
    // After the method, an item that is no URL is still named.
    Outcome o = cli({"request", "POST", "name=ada", "--no-history"});
    EXPECT_TRUE(clitest::FailsWith(o, 2, "missing URL after POST (before 'name=ada')"));

    // After the URL, a word httpie reads as an item is one (host:port/path
    // among them: a header); any other word is a further URL, as curl takes
    // it. Items do not go with several URLs.
    std::string url = raw.url("/a");
    struct Several {
        std::vector<std::string> args;
        std::vector<std::string> request_lines;  // of the requests sent, in order
    } several[] = {
        {{url, raw.url("/b")}, {"GET /a HTTP/1.1", "GET /b HTTP/1.1"}},
        {{"DELETE", hostport + "/a", ":" + port + "/b", "--url", raw.url("/c")},
         {"DELETE /a HTTP/1.1", "DELETE /b HTTP/1.1", "DELETE /c HTTP/1.1"}},
        {{hostport + "/a", hostport + "/b"}, {"GET /a HTTP/1.1"}},
    };
    for (const Several &c : several) {
        size_t before = raw.requests().size();
        Outcome sent = request(c.args);
        std::string label = ::testing::PrintToString(c.args);
        ASSERT_EQ(sent.status, 0) << label << ": " << sent.err;
        std::vector<std::string> requests = raw.requests();
        std::vector<std::string> lines;
        for (size_t i = before; i < requests.size(); ++i) lines.push_back(requests[i].substr(0, requests[i].find("\r\n")));
        EXPECT_EQ(lines, c.request_lines) << label;
    }
    EXPECT_NE(raw.last_request().find("\r\n127.0.0.1: " + port + "/b\r\n"), std::string::npos) << raw.last_request();
    EXPECT_TRUE(clitest::FailsWith(request({url, "name=ada", raw.url("/b")}), 2,
                                   "'" + raw.url("/b") + "' after the URL is no item"));
}

}  // namespace
