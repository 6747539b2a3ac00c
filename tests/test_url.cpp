// The URL as it goes out: a default scheme, percent-encoding of the path,
// query and fragment, the user information as credentials, and the URLs that
// cannot be parsed.
#include <string>

#include "apiclient.h"
#include "servers.h"
#include "util.h"

using testsupport::expect_empty_response;
using testsupport::LibraryTest;
using testsupport::RawServer;

namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

class UrlTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(api_init(nullptr), 1);
        host = "127.0.0.1:" + std::to_string(server.port());
        ASSERT_EQ(api_env_set("host", host.c_str()), 1);
    }
    RawServer server{kOk};
    std::string host;
};

TEST_F(UrlTest, NormalisedAsItGoesOut) {
    ASSERT_EQ(api_env_set("q", "a b\xc3\xa9"), 1);
    struct Case {
        const char *url;  // JSON text of the URL
        std::string request_line;
    } cases[] = {
        {"{{host}}/plain", "GET /plain HTTP/1.1"},
        {"{{host}}", "GET / HTTP/1.1"},
        {"//{{host}}/x", "GET /x HTTP/1.1"},
        {"HTTP://{{host}}/x", "GET /x HTTP/1.1"},
        {"http://{{host}}/a b/caf\\u00e9", "GET /a%20b/caf%C3%A9 HTTP/1.1"},
        {"http://{{host}}/p?q={{q}}&r=1+2", "GET /p?q=a%20b%C3%A9&r=1+2 HTTP/1.1"},
        // Existing escapes stay, also a lone %.
        {"http://{{host}}/%41%2F?x=%zz%", "GET /%41%2F?x=%zz% HTTP/1.1"},
        {"http://{{host}}/t\\tab\\u0001?\\u007f", "GET /t%09ab%01?%7F HTTP/1.1"},
        {"http://{{host}}/f#frag ment \\u00e9", "GET /f HTTP/1.1"},
        // Dot segments and an empty query go as written, as newman sends them.
        {"http://{{host}}/a/./b/../c", "GET /a/./b/../c HTTP/1.1"},
        {"http://{{host}}/get?", "GET /get? HTTP/1.1"},
    };
    for (const auto &c : cases) {
        std::string config = std::string("{\"url\":\"") + c.url + "\"}";
        ASSERT_EQ(api_request(config.c_str()), 1) << c.url << ": " << api_last_error();
        std::string wire = server.last_request();
        EXPECT_EQ(wire.substr(0, wire.find("\r\n")), c.request_line) << c.url;
        EXPECT_NE(wire.find("\r\nHost: " + host + "\r\n"), std::string::npos) << wire;
    }
}

TEST_F(UrlTest, UserInformationBecomesTheCredentials) {
    ASSERT_EQ(api_request(R"({"url":"http://us%40er:p%3Ass@{{host}}/in"})"), 1) << api_last_error();
    std::string wire = server.last_request();
    EXPECT_EQ(wire.rfind("GET /in HTTP/1.1\r\n", 0), 0u) << wire;
    EXPECT_NE(wire.find("\r\nAuthorization: Basic dXNAZXI6cDpzcw==\r\n"), std::string::npos) << wire;  // us@er:p:ss
    EXPECT_EQ(wire.find("us%40er"), std::string::npos) << wire;
    // A user without a password; basic auth of the request object wins.
    ASSERT_EQ(api_request(R"({"url":"http://ada@{{host}}/"})"), 1);
    EXPECT_NE(server.last_request().find("\r\nAuthorization: Basic YWRhOg==\r\n"), std::string::npos);
    ASSERT_EQ(api_request(R"({"url":"http://ada:x@{{host}}/","auth":{"type":"basic","user":"u","pass":"p"}})"), 1);
    EXPECT_NE(server.last_request().find("\r\nAuthorization: Basic dTpw\r\n"), std::string::npos);
}

TEST_F(UrlTest, UrlsThatCannotBeParsed) {
    struct Case {
        const char *url;
        const char *message;
    } cases[] = {
        {"", "api_request: invalid URL: No host part in the URL"},
        {"http://exa mple.com/", "api_request: invalid URL: Bad hostname"},
        {"http://[::1/", "api_request: invalid URL: Bad IPv6 address"},
        {"http://127.0.0.1:99999/", "api_request: invalid URL: Port number was not a decimal number between 0 and 65535"},
        {"http://us%00er@127.0.0.1/", "api_request: invalid URL: URL decode error, most likely because of rubbish in the input"},
    };
    for (const auto &c : cases) {
        std::string config = std::string("{\"url\":\"") + c.url + "\"}";
        EXPECT_EQ(api_request(config.c_str()), 0) << c.url;
        EXPECT_STREQ(api_last_error(), c.message) << c.url;
        expect_empty_response();
    }
    // Read as a host after the slashes, "%7F" decodes to a control byte,
    // which libcurl refuses when it parses its own writing of the URL: the
    // transfer fails before anything is sent.
    EXPECT_EQ(api_request(R"({"url":"/7t\u007fd:"})"), 0);
    EXPECT_STREQ(api_last_error(), "api_request: curl error (3): URL using bad/illegal format or missing URL");
    EXPECT_EQ(api_response_status(), 0);
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
