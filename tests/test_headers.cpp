// Response header capture: exact bytes on the wire become the headers JSON.
#include <string>

#include "apiclient.h"
#include "servers.h"
#include "util.h"

using testsupport::HttpServer;
using testsupport::LibraryTest;
using testsupport::RawServer;

namespace {

class HeadersTest : public LibraryTest {
protected:
    // Serves `head` (status line and header lines, each ending in CRLF) and an
    // empty body, and returns the headers JSON of the response.
    static std::string capture(const std::string &head) {
        RawServer server(head + "Content-Length: 0\r\n\r\n");
        std::string config = testsupport::request_object(server.url("/"));
        EXPECT_EQ(api_request(config.c_str()), 1) << api_last_error();
        return api_response_headers_json();
    }
};

TEST_F(HeadersTest, LinesBecomeLowerCasedTrimmedMembers) {
    struct Case {
        std::string lines, json;
    } cases[] = {
        {"Content-Type: text/html; charset=utf-8\r\n", R"({"content-type":"text/html; charset=utf-8",)"},
        {"X-Spaced :   v a l  \r\n", R"({"x-spaced":"v a l",)"},
        {"X-Tab:\tvalue\r\n", R"({"x-tab":"\tvalue",)"},
        {"Date: Mon, 01 Jan 2024 10:00:00 GMT\r\n", R"({"date":"Mon, 01 Jan 2024 10:00:00 GMT",)"},
        {"X-Empty:\r\n", R"({"x-empty":"",)"},
        {"Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n", R"({"set-cookie":"a=1","set-cookie":"b=2",)"},
        {"X-Quote: say \"hi\" \\ /path\r\n", R"({"x-quote":"say \"hi\" \\ /path",)"},
        {"X-Utf8: caf\xc3\xa9\r\n", "{\"x-utf8\":\"caf\xc3\xa9\","},
    };
    for (const auto &c : cases)
        EXPECT_EQ(capture("HTTP/1.1 200 OK\r\n" + c.lines), c.json + R"("content-length":"0"})") << c.lines;
}

TEST_F(HeadersTest, Latin1BytesAreReadAsIso88591) {
    // The odd header is kept, as UTF-8, and so are the others.
    EXPECT_EQ(capture("HTTP/1.1 200 OK\r\nX-A: 1\r\nX-Latin: caf\xe9 \xa3\r\n"),
              "{\"x-a\":\"1\",\"x-latin\":\"caf\xc3\xa9 \xc2\xa3\",\"content-length\":\"0\"}");
    EXPECT_EQ(capture("HTTP/1.1 200 OK\r\nX-N\xe4me: v\r\n"),
              "{\"x-n\xc3\xa4me\":\"v\",\"content-length\":\"0\"}");
}

TEST_F(HeadersTest, LongLineKeepsItsFirst4095Bytes) {
    std::string value(5000, 'v');
    std::string json = capture("HTTP/1.1 200 OK\r\nX-Long: " + value + "\r\n");
    // "X-Long: " is 8 bytes of the 4095.
    EXPECT_EQ(json, "{\"x-long\":\"" + std::string(4087, 'v') + "\",\"content-length\":\"0\"}");

    std::string wide;
    for (int i = 0; i < 3000; ++i) wide += "\xe2\x82\xac";
    // 4087 bytes of room hold 1362 whole three-byte characters (4086 bytes).
    json = capture("HTTP/1.1 200 OK\r\nX-Wide: " + wide + "\r\n");
    EXPECT_EQ(json, "{\"x-wide\":\"" + wide.substr(0, 4086) + "\",\"content-length\":\"0\"}");
}

// The headers JSON describes the final response: capture starts anew at each
// status line, of a redirect that was followed and of an interim response.
TEST_F(HeadersTest, OnlyTheFinalResponseIsCaptured) {
    HttpServer server;
    std::string config = testsupport::request_object(server.url("/redirect-to?status=301&url=/status/200"));
    ASSERT_EQ(api_request(config.c_str()), 1);
    EXPECT_EQ(api_response_status(), 200);
    std::string text = api_response_headers_json();
    EXPECT_EQ(text.find("\"location\""), std::string::npos) << text;
    size_t length = text.find("\"content-length\"");
    ASSERT_NE(length, std::string::npos) << text;
    EXPECT_EQ(text.find("\"content-length\"", length + 1), std::string::npos) << text;
    EXPECT_NE(text.find("\"content-type\":\"text/plain\""), std::string::npos) << text;

    EXPECT_EQ(capture("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 200 OK\r\nX-Final: 2\r\n"),
              R"({"x-final":"2","content-length":"0"})");
}

TEST_F(HeadersTest, NoHeadersGiveEmptyObject) {
    RawServer server("HTTP/1.1 204 No Content\r\n\r\n");
    ASSERT_EQ(api_request(testsupport::request_object(server.url("/")).c_str()), 1);
    EXPECT_EQ(api_response_status(), 204);
    EXPECT_STREQ(api_response_headers_json(), "{}");
}

}  // namespace
