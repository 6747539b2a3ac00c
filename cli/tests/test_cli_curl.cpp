// `apiclient request` with curl's options and httpie's items: the bytes a
// raw-socket server receives, and what the program writes where.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/socket.h>


#include "cli_fixture.h"
#include "servers.h"
#include "valgrind.h"
#include "tls_cert.h"

using clitest::CliTest;
using clitest::FailsWith;
using clitest::Outcome;
using testsupport::HttpServer;
using testsupport::Json;
using testsupport::RawServer;
using testsupport::request_object;
using testsupport::TestCa;

namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

// The head of a request on the wire, and its body.
std::string head_of(const std::string &wire) { return wire.substr(0, wire.find("\r\n\r\n") + 2); }
std::string body_of(const std::string &wire) {
    size_t end = wire.find("\r\n\r\n");
    return end == std::string::npos ? "" : wire.substr(end + 4);
}

class CurlCli : public CliTest {
protected:
    RawServer raw{kOk};
};

TEST_F(CurlCli, OptionsSendWhatCurlSends) {
    std::string lines = write("lines.txt", "a=1\r\nb=2\n");
    std::string headers = write("headers.txt", "X-From-File: yes\r\nX-Second: 2\n");
    std::string url = raw.url("/p");
    // A cookie file as curl -c writes it: what a request to 127.0.0.1 /p over
    // http gets is host, httponly, path and session.
    std::string jar = write("cookies.txt",
                            "# Netscape HTTP Cookie File\n"
                            "127.0.0.1\tFALSE\t/\tFALSE\t0\thost\t1\n"
                            "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\thttponly\t2\n"
                            ".0.1\tTRUE\t/\tFALSE\t0\tsuffix\t10\n"
                            "127.0.0.1\tFALSE\t/p\tFALSE\t4102444800\tpath\t3\n"
                            "127.0.0.1\tFALSE\t/other\tFALSE\t0\tnotpath\t4\n"
                            "127.0.0.1\tFALSE\t/\tTRUE\t0\tsecure\t6\n"
                            "127.0.0.1\tFALSE\t/\tFALSE\t1\texpired\t7\n"
                            "example.com\tTRUE\t/\tFALSE\t0\telsewhere\t8\n"
                            "127.0.0.2\tFALSE\t/\tFALSE\t0\tneighbour\t9\n"
                            "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\t5\r\n");
    struct Case {
        std::vector<std::string> args;
        std::string input;                 // standard input
        std::vector<std::string> in_head;  // lines of the head
        std::vector<std::string> not_in_head;
        std::string body;
    } cases[] = {
        {{"-X", "PATCH", url, "-d", "a=1"}, "", {"PATCH /p HTTP/1.1", "Content-Type: application/x-www-form-urlencoded"}, {}, "a=1"},
        {{url, "-d", "a=1"}, "", {"POST /p HTTP/1.1"}, {}, "a=1"},
        {{url, "-d", "a", "--data-urlencode", "q=a b&c", "-d", "z"}, "", {}, {}, "a&q=a+b%26c&z"},
        {{url, "--data-urlencode", "=x y"}, "", {}, {}, "x+y"},
        {{url, "-d", "@" + lines}, "", {}, {}, "a=1b=2"},
        {{url, "--data-binary", "@" + lines}, "", {}, {}, "a=1\r\nb=2\n"},
        {{url, "-d", "@-"}, "from\nstdin\n", {}, {}, "fromstdin"},
        {{url, "--json", "{\"a\":1}"}, "", {"Content-Type: application/json", "Accept: application/json"},
         {"x-www-form-urlencoded"}, "{\"a\":1}"},
        {{url, "--json", "{\"a\":", "--json", "1}"}, "", {}, {}, "{\"a\":1}"},
        {{url, "-H", "X-A: 1", "-H", "X-A: 2"}, "", {"GET /p HTTP/1.1", "X-A: 1", "X-A: 2"}, {}, ""},
        {{url, "-H", "Accept:"}, "", {}, {"Accept:"}, ""},
        {{url, "-H", "X-A: 1", "-H", "X-A:"}, "", {}, {"X-A"}, ""},
        // "Name;" sends the header with nothing after the colon.
        {{url, "-H", "X-Empty;", "-H", "Accept;"}, "", {"X-Empty:", "Accept:"}, {"Accept: */*"}, ""},
        {{url, "-H", "@" + headers}, "", {"X-From-File: yes", "X-Second: 2"}, {}, ""},
        {{url, "-u", "ada:s3cret"}, "", {"Authorization: Basic YWRhOnMzY3JldA=="}, {}, ""},
        {{url, "-A", "agent/1.0"}, "", {"User-Agent: agent/1.0"}, {}, ""},
        {{url, "-A", "agent/1.0", "-H", "User-Agent: mine"}, "", {"User-Agent: agent/1.0", "User-Agent: mine"}, {}, ""},
        {{url, "-b", "a=1", "-b", "b=2"}, "", {"Cookie: a=1; b=2"}, {}, ""},
        {{url, "-b", "a=1", "-b", jar}, "", {"Cookie: a=1; host=1; httponly=2; path=3; session=5"}, {}, ""},
        {{"-I", url}, "", {"HEAD /p HTTP/1.1"}, {}, ""},
        {{"-XDELETE", url}, "", {"DELETE /p HTTP/1.1"}, {}, ""},
        // httpie's items: JSON members, a header, a query parameter.
        {{"POST", url, "name=ada", "age:=36", "tags:=[1,2]", "X-Token:abc", "q==a search"}, "",
         {"POST /p?q=a%20search HTTP/1.1", "X-Token: abc", "Content-Type: application/json",
          "Accept: application/json, */*;q=0.5"},
         {},
         "{\"name\":\"ada\",\"age\":36,\"tags\":[1,2]}"},
        {{url, "name=ada"}, "", {"POST /p HTTP/1.1"}, {}, "{\"name\":\"ada\"}"},
        {{"PUT", url + "?x=1", "q==2"}, "", {"PUT /p?x=1&q=2 HTTP/1.1"}, {}, ""},
        // Items and options on top of a request object.
        {{request_object(url, R"("method":"PATCH","headers":{"X-Obj":"1"})"), "X-Item:2", "q==3", "-H", "X-Obj: 4"},
         "",
         {"PATCH /p?q=3 HTTP/1.1", "X-Obj: 1", "X-Obj: 4", "X-Item: 2"},
         {},
         ""},
        {{request_object(url), "-d", "x=1"}, "", {"POST /p HTTP/1.1"}, {}, "x=1"},
        {{request_object(url, R"("method":"PUT")"), "-X", "DELETE"}, "", {"DELETE /p HTTP/1.1"}, {}, ""},
    };
    for (const Case &c : cases) {
        clitest::Options options;
        options.input = c.input;
        Outcome o = request(c.args, options);
        std::string label = ::testing::PrintToString(c.args);
        ASSERT_EQ(o.status, 0) << label << ": " << o.err;
        if (c.args[0] != "-I") {
            EXPECT_EQ(o.out, "ok") << label;
        }
        std::string wire = raw.last_request();
        std::string head = head_of(wire);
        for (const std::string &line : c.in_head)
            EXPECT_NE(head.find(line + "\r\n"), std::string::npos) << label << " lacks " << line << ":\n" << head;
        for (const std::string &text : c.not_in_head)
            EXPECT_EQ(head.find("\r\n" + text), std::string::npos) << label << " has " << text << ":\n" << head;
        EXPECT_EQ(body_of(wire), c.body) << label;
    }
}

TEST_F(CurlCli, RedirectsAreFollowedOnlyWithLocation) {
    RawServer target(kOk);
    RawServer redirect("HTTP/1.1 302 Found\r\nLocation: " + target.url("/there") +
                       "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved");
    Outcome stay = request({redirect.url("/"), "-w", "%{http_code}"});
    ASSERT_EQ(stay.status, 0) << stay.err;
    EXPECT_EQ(stay.out, "moved302");
    EXPECT_TRUE(target.requests().empty());

    Outcome follow = request({"-L", redirect.url("/"), "-w", "%{http_code}"});
    ASSERT_EQ(follow.status, 0) << follow.err;
    EXPECT_EQ(follow.out, "ok200");
    ASSERT_EQ(target.requests().size(), 1u);
    EXPECT_EQ(target.last_request().rfind("GET /there HTTP/1.1\r\n", 0), 0u);

    // A request object's own "follow_redirects" holds without -L.
    Outcome object = request({request_object(redirect.url("/"), R"("follow_redirects":1)")});
    ASSERT_EQ(object.status, 0) << object.err;
    EXPECT_EQ(object.out, "ok");
}

class CurlOutputCli : public CliTest {
protected:
    HttpServer server;
};

TEST_F(CurlOutputCli, OutputFileHeadAndWriteOut) {
    std::string file = dir.file("body.out");
    Outcome o = request({server.url("/bytes/5"), "-o", file, "-w", "%{http_code} %{size_download} %{method}\\n"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "200 5 GET\n");
    EXPECT_EQ(testsupport::read_text(file), "abcde");

    Outcome head = request({"-i", server.url("/bytes/3"), "-o", file});
    ASSERT_EQ(head.status, 0) << head.err;
    EXPECT_EQ(head.out, "");
    std::string text = testsupport::read_text(file);
    EXPECT_EQ(text.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 7), "\r\n\r\nabc") << text;

    Outcome only_head = request({"-I", server.url("/bytes/3")});
    ASSERT_EQ(only_head.status, 0) << only_head.err;
    EXPECT_EQ(only_head.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << only_head.out;
    EXPECT_EQ(only_head.out.substr(only_head.out.size() - 4), "\r\n\r\n");

    Outcome times = request({server.url("/delay/30"), "-w",
                             "%{time_total} %{time_connect} %{time_starttransfer} %{url_effective} %% \\t%{nope}"});
    ASSERT_EQ(times.status, 0) << times.err;
    double total = 0, connect = 0, start = 0;
    char url[256] = "";
    ASSERT_EQ(std::sscanf(times.out.c_str(), "done%lf %lf %lf %255s", &total, &connect, &start, url), 4) << times.out;
    EXPECT_GE(total, 0.030);
    EXPECT_LE(connect, start);
    EXPECT_LE(start, total);
    EXPECT_EQ(std::string(url), server.url("/delay/30"));
    EXPECT_NE(times.out.find(" % \t"), std::string::npos) << times.out;
    EXPECT_EQ(times.err, "apiclient: warning: unknown --write-out variable: 'nope'\n");
}

TEST_F(CurlOutputCli, FailSilentAndShowError) {
    Outcome fail = request({"--fail", server.url("/status/404"), "-w", "%{http_code}"});
    EXPECT_EQ(fail.status, 22);
    EXPECT_EQ(fail.out, "404");  // the body is not written, -w is
    EXPECT_EQ(fail.err, "apiclient: the server answered 404 Not Found\n");

    Outcome silent = request({"-s", "-f", server.url("/status/500")});
    EXPECT_EQ(silent.status, 22);
    EXPECT_EQ(silent.out + silent.err, "");
    Outcome shown = request({"-sS", "-f", server.url("/status/500")});
    EXPECT_TRUE(FailsWith(shown, 22, "the server answered 500 Internal Server Error"));

    testsupport::BoundPort refused_port;
    std::string closed = refused_port.url("/");
    Outcome refused = request({"-s", closed});
    EXPECT_EQ(refused.status, 7);  // curl's code
    EXPECT_EQ(refused.err, "");
    // Usage errors are not silenced.
    EXPECT_TRUE(FailsWith(request({"-s", "GET"}), 2, "missing URL after GET"));

    Outcome ok = request({"--fail", server.url("/status/200")});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "status 200");
}

TEST_F(CurlOutputCli, VerboseShowsBothSidesWithCredentialsMasked) {
    Outcome o = request({"-v", server.url("/echo?x=1"), "-u", "ada:s3cret", "-H", "X-Api-Key: {{key}}", "-H",
                         "Cookie: sid=c00kie", "-H", "X-Plain: {{plain}}", "--set", "key=k3y", "--set", "plain=visible"});
    ASSERT_EQ(o.status, 0) << o.err;
    Json echo(o.out);
    EXPECT_EQ(echo.str("/headers/X-Api-Key"), "k3y");  // sent as given
    std::vector<std::string> err = clitest::lines(o.err);
    auto has = [&](const std::string &line) { return std::find(err.begin(), err.end(), line) != err.end(); };
    EXPECT_TRUE(has("> GET /echo?x=1 HTTP/1.1")) << o.err;
    EXPECT_TRUE(has("> Host: 127.0.0.1:" + std::to_string(server.port()))) << o.err;
    EXPECT_TRUE(has("> X-Plain: visible")) << o.err;
    EXPECT_TRUE(has("> X-Api-Key: ***")) << o.err;
    EXPECT_TRUE(has("> Cookie: sid=***")) << o.err;
    EXPECT_TRUE(has("> Authorization: Basic ***")) << o.err;
    EXPECT_TRUE(has("< HTTP/1.1 200 OK")) << o.err;
    EXPECT_TRUE(has("< Content-Type: application/json")) << o.err;
    for (const char *secret : {"s3cret", "k3y", "c00kie", "YWRh"})
        EXPECT_EQ(o.err.find(secret), std::string::npos) << secret << " in " << o.err;

    // Cookies and tokens the server sends are masked too; the body is not shown.
    RawServer raw("HTTP/1.1 200 OK\r\nSet-Cookie: sid=t0ken; Path=/; HttpOnly\r\nX-Auth-Token: t0ken\r\n"
                  "Content-Length: 2\r\nConnection: close\r\n\r\nok");
    Outcome r = request({"-v", "http://ada:s3cret@127.0.0.1:" + std::to_string(raw.port()) + "/x"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> rerr = clitest::lines(r.err);
    auto rhas = [&](const std::string &line) { return std::find(rerr.begin(), rerr.end(), line) != rerr.end(); };
    EXPECT_TRUE(rhas("< Set-Cookie: sid=***; Path=/; HttpOnly")) << r.err;
    EXPECT_TRUE(rhas("< X-Auth-Token: ***")) << r.err;
    EXPECT_EQ(r.err.find("t0ken"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "ok");
}

TEST_F(CurlOutputCli, PrettyFormatsJsonOnRequestAndKeepsBytesOtherwise) {
    Outcome raw = request({server.url("/json")});
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out, R"({"a":{"b":[10,20]},"a.b":5,"name":"x"})");  // a pipe gets the bytes

    Outcome format = request({server.url("/json"), "--pretty", "format"});
    ASSERT_EQ(format.status, 0) << format.err;
    EXPECT_EQ(format.out, "{\n  \"a\": {\n    \"b\": [\n      10,\n      20\n    ]\n  },\n  \"a.b\": 5,\n  \"name\": \"x\"\n}\n");

    Outcome colors = request({server.url("/json"), "--pretty", "colors"});
    ASSERT_EQ(colors.status, 0) << colors.err;
    EXPECT_NE(colors.out.find("\033[34m\"name\"\033[0m:\033[32m\"x\"\033[0m"), std::string::npos) << colors.out;
    clitest::Options no_color;
    no_color.set_env["NO_COLOR"] = "1";
    EXPECT_EQ(request({server.url("/json"), "--pretty", "colors"}, no_color).out, raw.out);
    EXPECT_EQ(request({server.url("/json"), "--pretty", "all", "--color", "off"}).out, format.out);

    Outcome text = request({server.url("/bytes/4"), "--pretty", "all"});
    EXPECT_EQ(text.out, "abcd");  // not JSON: as it came
}

TEST_F(CurlOutputCli, ArgumentMistakesAreNamed) {
    std::string url = server.url("/echo");
    struct Case {
        std::vector<std::string> args;
        std::string message;  // the whole line after "apiclient: "
    } cases[] = {
        {{"request", "GET"}, "missing URL after GET"},
        {{"request", "POST", "name=ada"}, "missing URL after POST (before 'name=ada')"},
        {{"request", url, "--timeout", "0"}, "--timeout must be greater than 0"},
        {{"request", url, "-m", "-1"}, "--timeout must be greater than 0"},
        {{"request", url, "--max-time", "abc"}, "--timeout expects a number, got 'abc'"},
        {{"request", url, "--connect-timeout", "0"}, "--connect-timeout must be greater than 0"},
        {{"request", url, "-m", "3000000"}, "--timeout must be at most 2147483 seconds"},
        {{"request", url, "--max-redirs", "-1"}, "--max-redirs must be 0 or more"},
        {{"request", url, "--pretty", "some"}, "--pretty must be none, format, colors or all"},
        {{"request", url, "--color", "maybe"}, "--color must be auto, on or off"},
        {{"request", url, "--hedaer", "X: 1"}, "unknown option '--hedaer' (did you mean --header?)"},
        {{"request", url, "--lcation"}, "unknown option '--lcation' (did you mean --location?)"},
        {{"request", url, "--zzzzzz"}, "unknown option '--zzzzzz' (see 'apiclient request --help')"},
        {{"run", "--bial", "x.json"}, "unknown option '--bial' (did you mean --bail?)"},
        {{"reqeust", url}, "unknown subcommand 'reqeust' (did you mean 'request'?)"},
        {{"--verison"}, "unknown option '--verison' (did you mean --version?)"},
        {{"history", "--limit", "-1"}, "--limit must be 0 or more"},
        // A mistyped option is named, not the value after it, with or without '='.
        {{"request", url, "--hedaer=X: 1"}, "unknown option '--hedaer' (did you mean --header?)"},
        {{"run", "x.json", "--enviroment", "env.json"}, "unknown option '--enviroment' (did you mean --environment?)"},
        {{"run", "x.json", "--enviroment=env.json"}, "unknown option '--enviroment' (did you mean --environment?)"},
        {{"run", "--reporter-json-exprt", "r.json", "--itteration-count", "2", "x.json"},
         "unknown option '--itteration-count' (did you mean --iteration-count?)"},
        {{"history", "--limt", "3"}, "unknown option '--limt' (did you mean --limit?)"},
        {{"history", "--limt=3"}, "unknown option '--limt' (did you mean --limit?)"},
        {{"import-postman", "--outptu", "out.json", "in.json"}, "unknown option '--outptu' (did you mean --output?)"},
        {{"rn", "x.json"}, "unknown subcommand 'rn' (did you mean 'run'?)"},
        // Range messages state the range the option takes.
        {{"run", "x.json", "-n", "0"}, "--iteration-count must be 1 to 2147483647"},
        {{"run", "x.json", "-n", "2147483648"}, "--iteration-count must be 1 to 2147483647"},
        {{"run", "x.json", "--jobs", "257"}, "--jobs must be 1 to 256"},
        {{"run", "x.json", "--delay-request", "-1"}, "--delay-request must be 0 or more"},
        {{"run", "x.json", "--timeout-request=-5"}, "--timeout-request must be 0 or more"},
        {{"hsitory"}, "unknown subcommand 'hsitory' (did you mean 'history'?)"},
        {{"request", url, "-X"}, "missing value after --request (see 'apiclient request --help')"},
        {{"request", url, "age:=3x"}, "'age:=3x': the value after := is not JSON"},
        {{"request", url, "-d", "a", "-F", "b=c"}, "give the body one way: -d/--json, -F, -T, or name=value items"},
        {{"request", url, "-T", "f.bin", "-d", "a"}, "give the body one way: -d/--json, -F, -T, or name=value items"},
        {{"request", url, "-T", "-"}, "-T reads a file: standard input ('-', '.') is not supported"},
        {{"request", R"({"url":"http://127.0.0.1:1/"})", "--url", url},
         "--url and a request object: the object gives the URL (its \"url\")"},
    };
    for (const Case &c : cases) {
        Outcome o = cli(c.args);
        EXPECT_TRUE(FailsWith(o, 2, c.message)) << ::testing::PrintToString(c.args);
        EXPECT_EQ(o.err, "apiclient: " + c.message + "\n") << ::testing::PrintToString(c.args);
    }
}

TEST_F(CurlCli, FormSendsMultipartParts) {
    std::string upload = write("upload.txt", std::string("file\0content\n", 13));
    std::string note = write("note.txt", "note text");
    Outcome o = request({raw.url("/form"), "-F", "name=ada", "-F", "file=@" + upload + ";type=text/plain;filename=x.txt",
                         "-F", "note=<" + note, "-F", "raw=@" + upload});
    ASSERT_EQ(o.status, 0) << o.err;
    std::string wire = raw.last_request();
    std::string head = head_of(wire);
    EXPECT_EQ(head.rfind("POST /form HTTP/1.1\r\n", 0), 0u) << head;
    size_t type = head.find("Content-Type: multipart/form-data; boundary=");
    ASSERT_NE(type, std::string::npos) << head;
    std::string boundary = head.substr(type + 44, head.find("\r\n", type) - type - 44);
    std::string body = body_of(wire);
    auto part = [&](const std::string &headers, const std::string &content) {
        return "--" + boundary + "\r\n" + headers + "\r\n\r\n" + content + "\r\n";
    };
    EXPECT_EQ(body, part("Content-Disposition: form-data; name=\"name\"", "ada") +
                        part("Content-Disposition: form-data; name=\"file\"; filename=\"x.txt\"\r\nContent-Type: text/plain",
                             std::string("file\0content\n", 13)) +
                        part("Content-Disposition: form-data; name=\"note\"", "note text") +
                        part("Content-Disposition: form-data; name=\"raw\"; filename=\"upload.txt\"\r\n"
                             "Content-Type: text/plain",
                             std::string("file\0content\n", 13)) +
                        "--" + boundary + "--\r\n");
}

TEST_F(CurlCli, BinaryFileBodiesKeepEveryByte) {
    const std::string bytes("a\0b\r\n\xff", 6);
    std::string file = write("blob.bin", bytes);
    Outcome binary = request({raw.url("/"), "--data-binary", "@" + file});
    ASSERT_EQ(binary.status, 0) << binary.err;
    EXPECT_EQ(body_of(raw.last_request()), bytes);
    EXPECT_NE(head_of(raw.last_request()).find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);

    std::string json = write("body.json", "{\"a\":\n1}");
    Outcome j = request({raw.url("/"), "--json", "@" + json});
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_EQ(body_of(raw.last_request()), "{\"a\":\n1}");
    EXPECT_NE(head_of(raw.last_request()).find("Content-Type: application/json\r\nAccept: application/json\r\n"),
              std::string::npos)
        << raw.last_request();

    EXPECT_TRUE(FailsWith(request({raw.url("/"), "--data-binary", "@" + dir.file("missing.bin")}), 3,
                          dir.file("missing.bin")));
}

TEST_F(CurlCli, CompressedBodiesAreDecoded) {
    const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\xcb\x48\xcd\xc9\xc9\x57\x48\xaf\xca\x2c\x00\x00"
                           "\x19\x6a\xd2\xdf\x0a\x00\x00\x00",
                           30);
    RawServer server("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 30\r\nConnection: close\r\n\r\n" +
                     gzip);
    for (const char *flag : {"--compressed", "--no-history"}) {
        Outcome o = request({server.url("/"), flag});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, "hello gzip") << flag;
        EXPECT_NE(head_of(server.last_request()).find("\r\nAccept-Encoding: "), std::string::npos) << flag;
    }
}

TEST_F(CurlOutputCli, DigestAuthenticationWithDigestOnly) {
    Outcome digest = request({server.url("/digest"), "-u", "Mufasa:Circle of Life", "--digest", "-w", " %{http_code}"});
    ASSERT_EQ(digest.status, 0) << digest.err;
    EXPECT_EQ(digest.out, "welcome 200");
    Outcome basic = request({server.url("/digest"), "-u", "Mufasa:Circle of Life", "-w", " %{http_code}"});
    ASSERT_EQ(basic.status, 0) << basic.err;
    EXPECT_EQ(basic.out, "denied 401");
}

TEST_F(CurlOutputCli, MaxTimeTakesFractionsAndMaxRedirsBoundsHops) {
    // 0.3 s is not rounded up to 1 s, which the answer after 0.8 s would fit.
    Outcome cut = request({server.url("/delay/800"), "-m", "0.3"});
    EXPECT_TRUE(FailsWith(cut, 28, "curl error (28)"));
    // 1.99 s is not cut to 1 s, which the answer after 1.05 s would miss.
    // Not under valgrind, where the server in this process may answer later
    // than the margin allows.
    if (!testsupport::under_valgrind()) {
        Outcome fits = request({server.url("/delay/1050"), "--max-time", "1.99"});
        EXPECT_EQ(fits.status, 0) << fits.err;
        EXPECT_EQ(fits.out, "done");
    }

    // /redirect/3 takes four hops to /echo.
    EXPECT_EQ(request({"-L", "--max-redirs", "4", server.url("/redirect/3")}).status, 0);
    Outcome over = request({"-L", "--max-redirs", "3", server.url("/redirect/3")});
    EXPECT_EQ(over.status, 47) << over.err;
    EXPECT_NE(over.err.find("redirect"), std::string::npos) << over.err;
}

TEST_F(CurlOutputCli, ConnectTimeoutEndsAConnectionThatHangs) {
    // A listener whose queue is full: connecting to it hangs.
    testsupport::HangingPort hanging;
    std::string url = hanging.url("/");
    auto started = std::chrono::steady_clock::now();
    Outcome o = request({url, "--connect-timeout", "0.2", "-m", "30"});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(FailsWith(o, 28, "curl error (28)"));
    EXPECT_LT(seconds, 15) << "the connect limit ends it, not -m";
}

TEST_F(CliTest, TlsOptionsReachAPrivateCaAndMutualTls) {
    TestCa ca;
    std::string ca_file = write("ca.pem", TestCa::cert_pem(ca.ca().cert));
    std::filesystem::create_directories(dir.file("cadir"));
    write("cadir/" + TestCa::hashed_name(ca.ca().cert), TestCa::cert_pem(ca.ca().cert));
    std::string cert = write("client.pem", TestCa::cert_pem(ca.client().cert));
    std::string key = write("client.key", TestCa::key_pem(ca.client().key, "k3y pass"));
    testsupport::HttpServer server(ca.server().cert, ca.server().key);
    testsupport::HttpServer mutual(ca.server().cert, ca.server().key, ca.ca().cert);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // a fragment of the message, for a failure
    } cases[] = {
        {{server.url("/status/200")}, 60, "curl error (60)"},
        {{server.url("/status/200"), "--cacert", ca_file}, 0, ""},
        {{server.url("/status/200"), "--capath", dir.file("cadir")}, 0, ""},
        {{server.url("/status/200"), "-k"}, 0, ""},
        {{mutual.url("/status/200"), "--cacert", ca_file}, -1, "curl error"},
        {{mutual.url("/status/200"), "--cacert", ca_file, "--cert", cert, "--key", key, "--pass", "k3y pass"}, 0, ""},
        {{mutual.url("/status/200"), "--cacert", ca_file, "--cert", cert, "--key", key, "--pass", "wrong"}, -1, "curl error"},
    };
    for (const Case &c : cases) {
        Outcome o = request(c.args);
        std::string label = ::testing::PrintToString(c.args);
        if (c.status == 0) {
            EXPECT_EQ(o.status, 0) << label << ": " << o.err;
            EXPECT_EQ(o.out, "status 200") << label;
        } else {
            // -1: libcurl's code depends on where the handshake broke.
            EXPECT_TRUE(FailsWith(o, c.status == -1 ? o.status : c.status, c.err)) << label;
            EXPECT_GT(o.status, 3) << label;
        }
    }
}

}  // namespace

// -o writes the body as it arrives and creates FILE at its first byte;
// --max-filesize stops a body as curl does: curl runs beside it as the
// oracle, each case to a file of its own.
TEST_F(CliTest, OutputFileAndMaxFilesizeAsCurl) {
    auto letters = [](size_t n) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
        return s;
    };
    auto with_length = [&](size_t n) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(n) + "\r\nConnection: close\r\n\r\n" + letters(n);
    };
    RawServer large(with_length(3 << 20));
    RawServer exact(with_length(2 << 20));
    RawServer empty(with_length(0));
    RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + letters(5000));
    struct Case {
        std::string url;
        std::vector<std::string> options;
        int status;  // ours; curl's is the same but where noted
        int curl_status;
    } cases[] = {
        {large.url("/"), {"--max-filesize", "1M"}, 63, 63},  // announced: no file at all
        {large.url("/"), {}, 0, 0},
        {exact.url("/"), {"--max-filesize", "2M"}, 0, 0},
        {exact.url("/"), {"--max-filesize", "2097151"}, 63, 63},
        {empty.url("/"), {}, 0, 0},                          // an empty file
        {cut.url("/"), {}, 18, 18},                          // libcurl's code, as curl
        {large.url("/"), {"--max-filesize", "1.5M"}, 2, 2},  // usage
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string ours = dir.file("ours." + std::to_string(n)), theirs = dir.file("curl." + std::to_string(n));
        ++n;
        std::vector<std::string> args = {"request", c.url, "-o", ours, "--no-history"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Outcome o = cli(args);
        std::vector<std::string> curl_args = {"curl", "-s", c.url, "-o", theirs};
        curl_args.insert(curl_args.end(), c.options.begin(), c.options.end());
        Outcome curl = clitest::run_process("/usr/bin/env", curl_args);
        std::string label = c.url + " " + (c.options.empty() ? "" : c.options.back());
        EXPECT_EQ(o.status, c.status) << label << ": " << o.err;
        EXPECT_EQ(curl.status, c.curl_status) << label;
        EXPECT_EQ(std::filesystem::exists(ours), std::filesystem::exists(theirs)) << label;
        if (std::filesystem::exists(theirs)) {
            EXPECT_TRUE(testsupport::read_text(ours) == testsupport::read_text(theirs)) << label;
        }
    }
    EXPECT_TRUE(FailsWith(cli({"request", cut.url("/"), "-o", dir.file("cut"), "--no-history"}), 18,
                          "Transferred a partial file; '" + dir.file("cut") + "' holds the 5000 bytes written before"));

    // A body without an end and without a length (curl 7.88 would write it
    // for ever): stopped at the bound, in a file or a pipe, with what came
    // before it written.
    RawServer endless([&](int fd, const std::string &) {
        RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        const std::string block = letters(26 * 2521);
        while (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    std::string file = dir.file("endless");
    Outcome to_file = cli({"request", endless.url("/"), "-o", file, "--max-filesize", "1M", "--no-history"});
    EXPECT_TRUE(FailsWith(to_file, 63, "api_request: response larger than 1048576 bytes; '" + file + "' holds the "));
    std::string kept = testsupport::read_text(file);
    EXPECT_LE(kept.size(), 1u << 20);
    EXPECT_GT(kept.size(), 0u);
    EXPECT_TRUE(kept == letters(kept.size()));
    Outcome to_pipe = cli({"request", endless.url("/"), "--max-filesize", "1M", "--no-history"});
    EXPECT_EQ(to_pipe.status, 63);
    EXPECT_LE(to_pipe.out.size(), 1u << 20);
    EXPECT_TRUE(to_pipe.out == letters(to_pipe.out.size()));
    // The request object's own bound, and the way past it named.
    Outcome object = cli({"request", request_object(endless.url("/"), R"("max_response_bytes":1000)"), "--no-history"});
    EXPECT_TRUE(FailsWith(Outcome{object.status, "", object.err}, 63,
                          "response larger than 1000 bytes (--max-filesize sets the bound)"));
}

namespace {

// What curl does decides: the exit status of -f at the edge of 400, and
// %header{} found whatever the case of the name asked for.
TEST_F(CurlOutputCli, FailAndHeaderLookupAsCurlDoes) {
    struct Case {
        std::vector<std::string> args;
    } cases[] = {
        {{"-s", "-f", "-o", "/dev/null", server.url("/status/399")}},
        {{"-s", "-f", "-o", "/dev/null", server.url("/status/400")}},
        {{"-s", "-o", "/dev/null", "-w", "%header{content-type}|%header{CONTENT-TYPE}", server.url("/status/200")}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> curl_args{"curl"};
        curl_args.insert(curl_args.end(), c.args.begin(), c.args.end());
        Outcome theirs = clitest::run_process("/usr/bin/env", curl_args);
        Outcome ours = request(c.args);
        EXPECT_EQ(ours.status, theirs.status) << c.args[c.args.size() - 1] << ": " << ours.err;
        EXPECT_EQ(ours.out, theirs.out) << c.args[c.args.size() - 1];
    }
}

}  // namespace
