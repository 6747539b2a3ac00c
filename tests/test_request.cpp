// Request execution: the request object, methods, bodies, options, the body
// buffer and the timing record, against real loopback servers.
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>


#include "apiclient.h"
#include "servers.h"
#include "util.h"

using testsupport::expect_empty_response;
using testsupport::HttpServer;
using testsupport::Json;
using testsupport::LibraryTest;
using testsupport::RawServer;

namespace {

// Connection: close keeps libcurl from reusing the connection, so each further request of a test
// reaches its RawServer on a connection of its own. Content-Length must stay equal to the length
// of "ok", or the transfer would fail or be cut.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

// The tests build a request with req(), run it with api_request(), and then check two sides: what
// the library reports through its getters and globals, and what the server recorded from the wire.
class RequestTest : public LibraryTest {
protected:
    // Initialised up front, so that variables set by a test survive its
    // first request.
    void SetUp() override {
        // The base fixture is set up before the library is initialised. Because the init is an
        // ASSERT, a failure here makes GoogleTest skip the test body.
        LibraryTest::SetUp();
        ASSERT_EQ(api_init(nullptr), 1);
    }
    // {"url": url, <rest>}
    static std::string req(const std::string &url, const std::string &rest = "") {
        // rest is spliced in as JSON text: members without surrounding braces, such as
        // "timeout_s":1, with strings quoted and escaped by the caller. The string is returned by
        // value, and callers pass its c_str() within the same full expression, so the temporary
        // outlives the api_request() call.
        return testsupport::request_object(url, rest);
    }
};

// Each row stops at a different check: null or empty text, then parsing, then the root type, then
// "url". Parsing is strict, so a trailing comma or a byte order mark is refused, and "url" must be
// a string under exactly that lower-case name.
TEST_F(RequestTest, RefusesBadRequestObjects) {
    struct Case {
        const char *config;
        const char *message;
    } cases[] = {
        {nullptr, "api_request: missing config_json"},
        {"", "api_request: missing config_json"},
        {"{\"url\":", "api_request: invalid JSON in config_json"},
        {"{\"url\":\"http://x\",}", "api_request: invalid JSON in config_json"},
        {"\xef\xbb\xbf{\"url\":\"http://x\"}", "api_request: invalid JSON in config_json"},
        {"[]", "api_request: config_json must be an object"},
        {"{}", "api_request: missing 'url'"},
        {"{\"url\":5}", "api_request: missing 'url'"},
        {"{\"URL\":\"http://x\"}", "api_request: missing 'url'"},
        {"{\"url\":null,\"url\":\"http://x\"}", "api_request: missing 'url'"},  // first member counts
    };
    for (const auto &c : cases) {
        EXPECT_EQ(api_request(c.config), 0) << (c.config ? c.config : "(null)");
        EXPECT_STREQ(api_last_error(), c.message) << (c.config ? c.config : "(null)");
        // A refused call must also leave no response data, so a caller cannot take an earlier
        // answer for this one.
        expect_empty_response();
    }
}



// The return value 1 means that the exchange completed, whatever the server answered. Callers have
// to read api_response_status() to notice a 404.
TEST_F(RequestTest, HttpErrorStatusIsNoFailure) {
    HttpServer server;
    ASSERT_EQ(api_request(req(server.url("/status/404")).c_str()), 1);
    EXPECT_EQ(api_response_status(), 404);
    EXPECT_STREQ(api_response_body(), "status 404");
    EXPECT_STREQ(api_last_error(), "");
}

// The known methods are matched in any letter case and go out in upper case, while "copy" shows
// that another token keeps its case. A method that is no string or is empty falls back to GET, and
// GET, HEAD and OPTIONS drop the body.
TEST_F(RequestTest, MethodTable) {
    RawServer server(kOk);
    struct Case {
        // Holding raw JSON text rather than a plain string lets a row give the wrong type, such as
        // 7, and keeps an absent member (nullptr) apart from an empty one.
        const char *method_member;  // JSON text of "method", or nullptr for none
        const char *body_member;    // JSON text of "body", or nullptr
        std::string wire_start;     // how the request on the wire begins
        // Also decides whether Content-Length is expected, so a row for POST without a body does
        // not fit this table: it sends Content-Length: 0 with no payload. BodyRules covers that
        // case.
        bool has_body;              // whether "payload" is sent
    } cases[] = {
        {nullptr, nullptr, "GET /m HTTP/1.1\r\n", false},
        {"\"post\"", "\"payload\"", "POST /m HTTP/1.1\r\n", true},
        {"\"put\"", "\"payload\"", "PUT /m HTTP/1.1\r\n", true},
        {"\"PaTcH\"", "\"payload\"", "PATCH /m HTTP/1.1\r\n", true},
        {"\"delete\"", "\"payload\"", "DELETE /m HTTP/1.1\r\n", true},
        {"\"options\"", "\"payload\"", "OPTIONS /m HTTP/1.1\r\n", false},
        {"\"head\"", "\"payload\"", "HEAD /m HTTP/1.1\r\n", false},
        {"7", "\"payload\"", "GET /m HTTP/1.1\r\n", false},
        {"\"\"", "\"payload\"", "GET /m HTTP/1.1\r\n", false},
        {"\"GET\"", "\"payload\"", "GET /m HTTP/1.1\r\n", false},
        // Any other token goes out as written, with the body when there is one.
        {"\"TRACE\"", "\"payload\"", "TRACE /m HTTP/1.1\r\n", true},
        {"\"copy\"", "\"payload\"", "copy /m HTTP/1.1\r\n", true},
        {"\"PROPFIND\"", nullptr, "PROPFIND /m HTTP/1.1\r\n", false},
        {"\"M-SEARCH\"", "\"\"", "M-SEARCH /m HTTP/1.1\r\n", false},
    };
    for (const auto &c : cases) {
        std::string rest;
        if (c.method_member) rest += std::string("\"method\":") + c.method_member;
        // The comma is needed only when "method" was written before it; a leading comma in rest
        // would make the joined object invalid JSON.
        if (c.body_member) rest += std::string(rest.empty() ? "" : ",") + "\"body\":" + c.body_member;
        ASSERT_EQ(api_request(req(server.url("/m"), rest).c_str()), 1) << rest << ": " << api_last_error();
        std::string wire = server.last_request();
        // rfind with start position 0 can match only at index 0, so this is a prefix test. The
        // same idiom checks the start of error messages throughout these tests.
        EXPECT_EQ(wire.rfind(c.wire_start, 0), 0u) << rest << "\n" << wire;
        EXPECT_EQ(wire.find("payload") != std::string::npos, c.has_body) << rest << "\n" << wire;
        EXPECT_EQ(wire.find("Content-Length") != std::string::npos, c.has_body) << rest << "\n" << wire;
    }
}

// The method is written into the request line, so a space, a line break or a NUL in it would
// change the request itself. Such names are refused before anything is sent, as the empty request
// list at the end confirms.
TEST_F(RequestTest, RefusesMethodsThatAreNoToken) {
    RawServer server(kOk);
    struct Case {
        const char *method_member;
        std::string shown;
    } cases[] = {
        {"\"GET /admin HTTP/1.1\\r\\nX: 1\\r\\n\\r\\nGET\"", "GET /admin HTTP/1.1\\r\\nX: 1\\r\\n\\r\\nGET"},
        {"\"PO ST\"", "PO ST"},
        {"\"GET\\n\"", "GET\\n"},
        {"\"G\\u0000ET\"", "G\\x00ET"},
        {"\"(get)\"", "(get)"},
        {"\"caf\u00e9\"", "caf\u00e9"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(api_request(req(server.url("/"), std::string("\"method\":") + c.method_member).c_str()), 0);
        EXPECT_EQ(std::string(api_last_error()), "api_request: invalid method '" + c.shown + "'");
        expect_empty_response();
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RequestTest, BodyRules) {
    RawServer server(kOk);
    // POST without a body sends an empty one of length 0.
    ASSERT_EQ(api_request(req(server.url("/"), "\"method\":\"POST\"").c_str()), 1);
    // Stating the length 0 tells the server that no body follows. DELETE is different: without a
    // body it carries no Content-Length at all.
    EXPECT_NE(server.last_request().find("Content-Length: 0\r\n"), std::string::npos) << server.last_request();
    // DELETE without a body sends none at all.
    ASSERT_EQ(api_request(req(server.url("/"), "\"method\":\"DELETE\"").c_str()), 1);
    EXPECT_EQ(server.last_request().find("Content-Length"), std::string::npos) << server.last_request();
    // A body that is not a string counts as absent; the body is substituted.
    ASSERT_EQ(api_env_set("who", "ada"), 1);
    ASSERT_EQ(api_request(req(server.url("/"), R"("method":"POST","body":{"a":1})").c_str()), 1);
    // An object as "body" is not serialised. The POST goes out exactly as if the member were
    // missing.
    EXPECT_NE(server.last_request().find("Content-Length: 0\r\n"), std::string::npos);
    ASSERT_EQ(api_request(req(server.url("/"), R"("method":"PUT","body":"hi {{who}}")").c_str()), 1);
    std::string wire = server.last_request();
    // "hi {{who}}" is 10 bytes long and becomes "hi ada" with 6. The Content-Length checked next
    // must therefore be computed after the substitution. Taking the last 6 bytes relies on nothing
    // following the body on the wire.
    EXPECT_EQ(wire.substr(wire.size() - 6), "hi ada");
    EXPECT_NE(wire.find("Content-Length: 6\r\n"), std::string::npos);
}

TEST_F(RequestTest, SubstitutesUrlAndHeaderNamesAndValues) {
    RawServer server(kOk);
    // The base holds the server's address without a path, so the templates below add their own "/"
    // after the placeholder.
    ASSERT_EQ(api_env_set("base", server.url("").c_str()), 1);
    ASSERT_EQ(api_env_set("v", "subst"), 1);
    ASSERT_EQ(api_env_set("bad", "a b"), 1);
    ASSERT_EQ(api_request(R"({"url":"{{base}}/p/{{v}}","headers":{"X-V":"{{v}}!","X-{{v}}":"1"}})"), 1)
        << api_last_error();
    std::string wire = server.last_request();
    EXPECT_EQ(wire.rfind("GET /p/subst HTTP/1.1\r\n", 0), 0u) << wire;
    // Matching both lines in one string also proves that they are adjacent and in the order of the
    // JSON members, with the placeholder replaced in the name as well as in the value.
    EXPECT_NE(wire.find("\r\nX-V: subst!\r\nX-subst: 1\r\n"), std::string::npos) << wire;
    // The substituted name is checked: one that is no token is refused, and
    // so is a placeholder that stays unresolved.
    EXPECT_EQ(api_request(R"({"url":"{{base}}/","headers":{"X-{{bad}}":"1"}})"), 0);
    // bad holds "a b", and a space is not allowed in a header name. The message quotes the
    // substituted name, not the template.
    EXPECT_STREQ(api_last_error(), "api_request: invalid header 'X-a b': not a valid name or value");
    EXPECT_EQ(api_request(R"({"url":"{{base}}/","headers":{"X-{{unset}}":"1"}})"), 0);
    EXPECT_STREQ(api_last_error(), "api_request: invalid header 'X-{{unset}}': not a valid name or value");
    ASSERT_EQ(api_env_set("framing", "Content-Length"), 1);
    EXPECT_EQ(api_request(R"({"url":"{{base}}/","headers":{"{{framing}}":"1"}})"), 0);
    // The framing check also works on the substituted name, so a placeholder cannot bring in
    // Content-Length.
    EXPECT_STREQ(api_last_error(), "api_request: header 'Content-Length' is set by the library");
    // Only the first request was sent; the three refused ones never reached the server.
    EXPECT_EQ(server.requests().size(), 1u);
}

// An empty value is sent with nothing after the colon, a value that is no
// text leaves the header out (libcurl's own too).
TEST_F(RequestTest, EmptyHeaderValuesAreSent) {
    RawServer server(kOk);
    ASSERT_EQ(api_request(req(server.url("/"), R"("headers":{"X-E":"","X-B":"  ","Accept":null})")
                              .c_str()),
              1)
        << api_last_error();
    std::string wire = server.last_request();
    // The value of two blanks is trimmed to nothing, so X-B goes out just like the empty X-E. The
    // null for Accept also suppresses the Accept line that libcurl would add by itself.
    EXPECT_NE(wire.find("\r\nX-E:\r\nX-B:\r\n"), std::string::npos) << wire;
    EXPECT_EQ(wire.find("Accept:"), std::string::npos) << wire;
}

// Header values that are no string are skipped (X-N), and a "headers" member that is no object is
// ignored. The Content-Type implied by "body_type" is added only when a body is sent and the
// request has no such header of its own, compared without regard to case.
TEST_F(RequestTest, HeaderListAndImplicitContentType) {
    RawServer server(kOk);
    struct Case {
        std::string rest;
        // present holds whole lines with their line breaks, so the name, the value and its end are
        // all checked. absent holds bare fragments that may occur nowhere in the request.
        std::vector<std::string> present, absent;
    } cases[] = {
        {R"("headers":{"Accept":"text/plain","X-N":3})", {"\r\nAccept: text/plain\r\n"}, {"X-N"}},
        {R"("headers":{"content-type":"text/x-mine"},"body_type":"json")",
         {"\r\ncontent-type: text/x-mine\r\n"}, {"application/json"}},
        {R"("headers":[["X-A","1"]])", {}, {"X-A"}},
        {R"("body_type":"JSON","method":"PUT","body":"{}")", {"\r\nContent-Type: application/json\r\n"}, {}},
        // No body, no Content-Type of the library's own.
        {R"("body_type":"json")", {}, {"Content-Type"}},
        {R"("body_type":"json","method":"POST")", {"\r\nContent-Length: 0\r\n"}, {"Content-Type"}},
        {R"("body_type":"Form","method":"POST","body":"a=1")",
         {"\r\nContent-Type: application/x-www-form-urlencoded\r\n"}, {}},
        {R"("body_type":"xml","body":"<a/>")", {}, {"Content-Type"}},
        {R"("headers":{"X-D":"1","X-D":"2"})", {"\r\nX-D: 1\r\nX-D: 2\r\n"}, {}},
    };
    // One server takes all the rows in turn, and last_request() belongs to the row that has just
    // been sent. A failed request would leave the previous row's text there, hence the ASSERT.
    for (const auto &c : cases) {
        ASSERT_EQ(api_request(req(server.url("/"), c.rest).c_str()), 1) << c.rest << ": " << api_last_error();
        std::string wire = server.last_request();
        for (const auto &p : c.present) EXPECT_NE(wire.find(p), std::string::npos) << c.rest << "\n" << wire;
        for (const auto &a : c.absent) EXPECT_EQ(wire.find(a), std::string::npos) << c.rest << "\n" << wire;
    }
}

TEST_F(RequestTest, LongHeaderLinesAreSentWhole) {
    RawServer server(kOk);
    // 70000 bytes lie beyond 65536, so a header line passing through a 64 KiB buffer would show up
    // as cut.
    std::string ascii(70000, 'v');
    ASSERT_EQ(api_request(req(server.url("/"), "\"headers\":{\"X-L\":\"" + ascii + "\"}").c_str()), 1);
    std::string wire = server.last_request();
    // The line break after the value proves that the last byte arrived too and that nothing was
    // appended.
    EXPECT_NE(wire.find("\r\nX-L: " + ascii + "\r\n"), std::string::npos);
}

// Names must be HTTP tokens, and values may hold no control characters except the tab. The rule
// applies after substitution and also to the headers built from "auth", so each source of a header
// line has rows here.
TEST_F(RequestTest, RefusesHeaderLinesThatCouldSplitTheRequest) {
    RawServer server(kOk);
    // The variables hold real CR and LF bytes. The template text {{evil}} is harmless by itself,
    // so only a check made after substitution can catch these rows.
    ASSERT_EQ(api_env_set("evil", "x\r\nX-Injected: 1"), 1);
    ASSERT_EQ(api_env_set("cr", "x\rX-Injected: 1"), 1);
    struct Case {
        // The name as the message shows it, with control characters escaped as for methods.
        // "Transfer-Encoding " with its trailing space is refused as an invalid name, not as a
        // framing header.
        std::string rest, shown_name;
    } cases[] = {
        {R"("headers":{"X-Ok":"{{evil}}"})", "X-Ok"},
        {R"("headers":{"X-Ok":"{{cr}}"})", "X-Ok"},
        {R"("headers":{"X-Raw":"a\nb"})", "X-Raw"},
        {R"("headers":{"X-Raw":"a\rb"})", "X-Raw"},
        {R"("headers":{"X-Nul":"a\u0000X-Injected: 1"})", "X-Nul"},
        {R"("headers":{"X-Esc":"a\u001b[31m"})", "X-Esc"},
        {R"("headers":{"X-Del":"a\u007f"})", "X-Del"},
        {R"("headers":{"X-A\r\nB":"v"})", "X-A\\r\\nB"},
        {R"("headers":{"X-A\rB":"v"})", "X-A\\rB"},
        {R"("headers":{"X-A\u0000B":"v"})", "X-A\\x00B"},
        {R"("headers":{"Transfer-Encoding ":"chunked"})", "Transfer-Encoding "},
        {R"("headers":{" X-Lead":"v"})", " X-Lead"},
        {R"("headers":{"X:Colon":"v"})", "X:Colon"},
        {R"("headers":{"":"v"})", ""},
        {R"("headers":{"X-\u00e9":"v"})", "X-\u00e9"},
        {R"("auth":{"type":"bearer","token":"t\r\nX-Injected: 1"})", "Authorization"},
        {R"("auth":{"type":"bearer","token":"t\rX-Injected: 1"})", "Authorization"},
        {R"("auth":{"type":"apikey","name":"X-Key","value":"v\nX-Injected: 1"})", "X-Key"},
        {R"("auth":{"type":"apikey","name":"X Key","value":"v"})", "X Key"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(api_request(req(server.url("/"), c.rest).c_str()), 0) << c.rest;
        EXPECT_EQ(std::string(api_last_error()),
                  "api_request: invalid header '" + c.shown_name + "': not a valid name or value")
            << c.rest;
        // The message names the header but does not repeat its value, which may hold a token or
        // key.
        EXPECT_EQ(std::string(api_last_error()).find("Injected"), std::string::npos);
        expect_empty_response();
    }
    EXPECT_TRUE(server.requests().empty());
    // A tab and bytes above 0x7F are fine in a value.
    ASSERT_EQ(api_request(req(server.url("/"), R"("headers":{"X-T":"a\tb caf\u00e9"})").c_str()), 1);
    // The é from the JSON text goes out as its two UTF-8 bytes, and the tab is kept as it is.
    EXPECT_NE(server.last_request().find("\r\nX-T: a\tb caf\xc3\xa9\r\n"), std::string::npos);
}

// Content-Length and Transfer-Encoding tell the server where the body ends. With a length of 0
// before the body "abc", those three bytes would be read as the start of another request, so the
// library sets both headers alone.
TEST_F(RequestTest, RefusesFramingHeadersOfTheUser) {
    RawServer server(kOk);
    // The names are matched in any case. The third row even gives the right length, since a=1 has
    // 3 bytes, and is refused all the same; the last row shows that having no body makes no
    // difference.
    const char *rests[] = {
        R"("method":"POST","body":"abc","headers":{"Content-Length":"0"})",
        R"("method":"POST","body":"abc","headers":{"transfer-encoding":"chunked"})",
        R"("method":"PUT","body_type":"urlencoded","form":[{"key":"a","value":"1"}],"headers":{"CONTENT-LENGTH":"3"})",
        R"("headers":{"Content-Length":"10"})",
    };
    for (const char *rest : rests) {
        EXPECT_EQ(api_request(req(server.url("/"), rest).c_str()), 0) << rest;
        std::string e = api_last_error();
        // The message repeats the name as the request wrote it, which is why the pattern ignores
        // case.
        EXPECT_TRUE(std::regex_match(e, std::regex("api_request: header '(content-length|transfer-encoding)' is "
                                                   "set by the library",
                                                   std::regex::icase)))
            << e;
        expect_empty_response();
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RequestTest, IntegerOnlyOptions) {
    HttpServer server;
    // follow_redirects: false is no integer and still follows; 0 does not.
    ASSERT_EQ(api_request(req(server.url("/redirect/1"), "\"follow_redirects\":false").c_str()), 1);
    EXPECT_EQ(api_response_status(), 200);
    ASSERT_EQ(api_request(req(server.url("/redirect/1"), "\"follow_redirects\":0").c_str()), 1);
    // With following switched off, the redirect answer itself becomes the response, and the call
    // still succeeds.
    EXPECT_EQ(api_response_status(), 302);
    // timeout_s: the integer 1 limits the transfer; the string and the real do not.
    EXPECT_EQ(api_request(req(server.url("/delay/1500"), "\"timeout_s\":1").c_str()), 0);
    // 28 is libcurl's timeout code. The server waits 1500 ms, so a limit of 1 s must end the
    // transfer, while the two calls after it succeed only if "1" and 1.0 set no such limit.
    EXPECT_EQ(std::string(api_last_error()).rfind("api_request: curl error (28): ", 0), 0u) << api_last_error();
    ASSERT_EQ(api_request(req(server.url("/delay/1500"), "\"timeout_s\":\"1\"").c_str()), 1);
    ASSERT_EQ(api_request(req(server.url("/delay/1500"), "\"timeout_s\":1.0").c_str()), 1);
    EXPECT_STREQ(api_response_body(), "done");
}

// Certificate checking stays on unless "insecure" is an integer, so the JSON value true does not
// turn it off. The test server's certificate fails the check, which makes the difference visible.
TEST_F(RequestTest, InsecureTakesOnlyIntegers) {
    HttpServer server(true);
    EXPECT_EQ(api_request(req(server.url("/json"), "\"insecure\":true").c_str()), 0);
    // 60 is libcurl's code for a peer certificate that could not be verified.
    EXPECT_EQ(std::string(api_last_error()).rfind("api_request: curl error (60): ", 0), 0u) << api_last_error();
    ASSERT_EQ(api_request(req(server.url("/json"), "\"insecure\":1").c_str()), 1) << api_last_error();
    EXPECT_EQ(api_response_status(), 200);
    Json timing(api_response_time_json());
    EXPECT_GT(yyjson_get_sint(timing.at("/tls_ms")), -1);
    // Both times count from the start of the request, and the TLS handshake follows connecting. In
    // whole milliseconds the two may be equal.
    EXPECT_GE(yyjson_get_sint(timing.at("/tls_ms")), yyjson_get_sint(timing.at("/connect_ms")));
}

TEST_F(RequestTest, OnlyHttpAndHttps) {
    HttpServer server;
    const std::string targets[] = {"file:///etc/hostname", "ftp://127.0.0.1/x", "dict://127.0.0.1/x",
                                   "gopher://127.0.0.1/x"};
    for (const auto &url : targets) {
        EXPECT_EQ(api_request(req(url).c_str()), 0) << url;
        // 1 is libcurl's code for an unsupported protocol.
        EXPECT_EQ(std::string(api_last_error()).rfind("api_request: curl error (1): ", 0), 0u) << api_last_error();
    }
    // Also where a redirect leads.
    EXPECT_EQ(api_request(req(server.url("/redirect-to?url=file:///etc/hostname")).c_str()), 0);
    EXPECT_EQ(std::string(api_last_error()).rfind("api_request: curl error (1): ", 0), 0u) << api_last_error();
    // The redirect answer had already arrived when its target was refused, so its status stays
    // readable although the call returned 0.
    EXPECT_EQ(api_response_status(), 302);
}

TEST_F(RequestTest, BodyBufferGrowsByDoublingAndIsReused) {
    HttpServer server;
    ASSERT_EQ(api_request(req(server.url("/bytes/102400")).c_str()), 1);
    EXPECT_EQ(g_response_body_len, 102400u);
    // 102400 bytes do not fit in 65536, so the next doubling gives 131072. That leaves room for
    // the closing NUL checked in the next line, which the length does not count.
    EXPECT_EQ(g_response_body_cap, 131072u);
    EXPECT_EQ(g_response_body[102400], '\0');
    char *buffer = g_response_body;
    ASSERT_EQ(api_request(req(server.url("/bytes/3")).c_str()), 1);
    // A shorter body is written into the same allocation and the capacity does not shrink. Code
    // that keeps the pointer will therefore see its contents change with the next request.
    EXPECT_EQ(g_response_body, buffer);
    EXPECT_EQ(g_response_body_cap, 131072u);
    EXPECT_STREQ(api_response_body(), "abc");
}

TEST_F(RequestTest, BodyWithNulBytesKeepsItsLength) {
    // The explicit length is needed because the literal contains a NUL: 17 bytes of status line,
    // 19 of Content-Length, 2 for the blank line and 5 of body make 43. It must be changed
    // together with the text.
    RawServer server(std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab\0cd", 43));
    ASSERT_EQ(api_request(req(server.url("/")).c_str()), 1);
    EXPECT_EQ(g_response_body_len, 5u);
    EXPECT_EQ(std::string(g_response_body, 5), std::string("ab\0cd", 5));
    // Read as a C string the body ends at its first NUL; only g_response_body_len tells that 5
    // bytes arrived.
    EXPECT_STREQ(api_response_body(), "ab");
}

// The pattern fixes the member names, their order and the absence of blanks, so any change to the
// record needs a change here. The groups are numbered in that order: 1 to 5 are the milliseconds
// from dns to total, and 6 to 12 the microseconds from dns to total.
TEST_F(RequestTest, TimingRecord) {
    HttpServer server;
    ASSERT_EQ(api_request(req(server.url("/bytes/1000")).c_str()), 1);
    std::string timing = api_response_time_json();
    // The match refers into timing instead of copying from it, so that string must stay alive and
    // unchanged while the groups are read.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(timing, m,
                                 std::regex(R"(\{"dns_ms":(\d+),"connect_ms":(\d+),"tls_ms":(\d+),)"
                                            R"("ttfb_ms":(\d+),"total_ms":(\d+),"bytes":1000,)"
                                            R"("dns_us":(\d+),"connect_us":(\d+),"tls_us":(\d+),"pretransfer_us":(\d+),)"
                                            R"("ttfb_us":(\d+),"redirect_us":(\d+),"total_us":(\d+)\})")))
        << timing;
    EXPECT_EQ(std::stoll(m[3]), 0);  // no TLS
    EXPECT_LE(std::stoll(m[2]), std::stoll(m[4]));
    EXPECT_LE(std::stoll(m[4]), std::stoll(m[5]));
    // The millisecond members are the microsecond ones cut to whole
    // milliseconds; the phases run forwards.
    const int ms_of_us[][2] = {{1, 6}, {2, 7}, {3, 8}, {4, 10}, {5, 12}};
    // Cut, not rounded: 1999 microseconds must give 1 millisecond, where rounding would give 2.
    for (const auto &pair : ms_of_us) EXPECT_EQ(std::stoll(m[pair[0]]), std::stoll(m[pair[1]]) / 1000) << timing;
    // The chain runs connect, pretransfer, ttfb, total. Group 8, the TLS time, is left out because
    // a plain HTTP request has no handshake.
    EXPECT_LE(std::stoll(m[7]), std::stoll(m[9]));
    EXPECT_LE(std::stoll(m[9]), std::stoll(m[10]));
    EXPECT_LE(std::stoll(m[10]), std::stoll(m[12]));
    EXPECT_GT(std::stoll(m[12]), 0);
    EXPECT_EQ(std::stoll(m[11]), 0);  // no redirect
}

// The exchange as it went over the wire: the status line, header names and
// order as the server wrote them, the request head as the server read it.
TEST_F(RequestTest, ExchangeInfoIsWhatWentOverTheWire) {
    // Initialising the library alone records no exchange, so the result is an empty object until a
    // request has run.
    EXPECT_STREQ(api_response_info_json(), "{}");
    RawServer server(
        "HTTP/1.0 201 Made It Fine\r\nX-Mixed-CASE: one\r\ncontent-type: text/plain\r\nX-Mixed-Case: two\r\n"
        "Content-Length: 2\r\n\r\nok");
    ASSERT_EQ(api_request(req(server.url("/a?b=1"), R"("request_head":1,"headers":{"X-Sent":"v"})").c_str()), 1)
        << api_last_error();
    Json info(api_response_info_json());
    EXPECT_EQ(info.str("/http_version"), "1.0");
    EXPECT_EQ(info.str("/reason"), "Made It Fine");
    EXPECT_STREQ(api_response_reason(), "Made It Fine");
    EXPECT_EQ(info.str("/status_line"), "HTTP/1.0 201 Made It Fine");
    // Pairs in an array keep the order, the letter case and the repeated name, which an object
    // read by an ordinary JSON parser might not.
    EXPECT_EQ(info.text("/headers"),
              R"([["X-Mixed-CASE","one"],["content-type","text/plain"],["X-Mixed-Case","two"],["Content-Length","2"]])");
    EXPECT_EQ(info.str("/url"), server.url("/a?b=1"));
    EXPECT_EQ(info.integer("/redirects"), 0);
    EXPECT_EQ(info.str("/remote_ip"), "127.0.0.1");
    EXPECT_EQ(info.integer("/remote_port"), server.port());
    EXPECT_EQ(info.integer("/curl_code"), 0);
    // An ASSERT, because the next line reads element 0. The request has no body, so the recorded
    // head must equal everything that the server received.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(info.str("/request_head"), server.requests()[0]);
    // The headers JSON keeps its shape: lower-case names, repeats kept.
    EXPECT_STREQ(api_response_headers_json(),
                 R"({"x-mixed-case":"one","content-type":"text/plain","x-mixed-case":"two","content-length":"2"})");

    // Without "request_head" none is recorded; after redirects the URL is
    // the last one and the count says how many were followed.
    HttpServer http;
    ASSERT_EQ(api_request(req(http.url("/redirect/2")).c_str()), 1);
    Json followed(api_response_info_json());
    EXPECT_EQ(followed.str("/url"), http.url("/echo"));
    // The test server takes three hops from /redirect/2 to /echo, one more than the number in the
    // path.
    EXPECT_EQ(followed.integer("/redirects"), 3);
    EXPECT_EQ(followed.str("/request_head"), "");
    EXPECT_EQ(followed.str("/http_version"), "1.1");
    EXPECT_EQ(followed.str("/reason"), "OK");
    EXPECT_STREQ(api_response_reason(), "OK");
    Json timing(api_response_time_json());
    EXPECT_GT(timing.integer("/redirect_us"), 0);
    // The time spent on redirects is part of the total, not an addition to it.
    EXPECT_GE(timing.integer("/total_us"), timing.integer("/redirect_us"));

    // A transfer that failed names libcurl's code.
    testsupport::BoundPort refused;
    EXPECT_EQ(api_request(req("http://127.0.0.1:" + std::to_string(refused.port()) + "/").c_str()), 0);
    Json failed(api_response_info_json());
    // 7 is libcurl's code for a failed connection. The record is still written after such a
    // failure, with an empty status line and header list; only api_cleanup() brings back the bare
    // {}.
    EXPECT_EQ(failed.integer("/curl_code"), 7);
    EXPECT_EQ(failed.str("/status_line"), "");
    EXPECT_EQ(failed.text("/headers"), "[]");
    EXPECT_STREQ(api_response_reason(), "");
    api_cleanup();
    EXPECT_STREQ(api_response_info_json(), "{}");
    EXPECT_STREQ(api_response_reason(), "");
}

// "proxy": the request goes to the proxy with the absolute URL; "" asks for
// none, even when the environment names one.
TEST_F(RequestTest, ProxyCarriesTheRequest) {
    RawServer proxy(kOk);
    // Names under .invalid are reserved and never resolve, so the call can succeed only if the
    // proxy took the request.
    ASSERT_EQ(api_request(req("http://example.invalid/p", R"("proxy":")" + proxy.url("") + R"(")").c_str()), 1)
        << api_last_error();
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].rfind("GET http://example.invalid/p HTTP/1.1\r\n", 0), 0u) << proxy.requests()[0];
    RawServer direct(kOk);
    ::setenv("http_proxy", proxy.url("").c_str(), 1);
    // An EXPECT rather than an ASSERT, so that a failure does not leave the test before the
    // variable is removed again; otherwise later requests in this process could go to a proxy that
    // is gone.
    EXPECT_EQ(api_request(req(direct.url("/d"), R"("proxy":"")").c_str()), 1) << api_last_error();
    ::unsetenv("http_proxy");
    EXPECT_EQ(direct.requests().size(), 1u);
    // The count is still the 1 from the first request, so the second one went past the proxy named
    // in the environment.
    EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(RequestTest, FailedConnectionFillsTimingOnly) {
    // refused has to outlive the request: while it holds the port, no other process can start to
    // answer there.
    testsupport::BoundPort refused;
    int port = refused.port();
    EXPECT_EQ(api_request(req("http://127.0.0.1:" + std::to_string(port) + "/").c_str()), 0);
    EXPECT_EQ(std::string(api_last_error()).rfind("api_request: curl error (7): ", 0), 0u) << api_last_error();
    EXPECT_EQ(api_response_status(), 0);
    EXPECT_STREQ(api_response_headers_json(), "{}");
    EXPECT_STREQ(api_response_body(), "");
    // The timing record is complete even without a connection, with a byte count of 0, while the
    // status, headers and body stay empty.
    Json timing(api_response_time_json());
    EXPECT_TRUE(yyjson_is_int(timing.at("/total_ms")));
    EXPECT_EQ(yyjson_get_sint(timing.at("/bytes")), 0);
}

TEST_F(RequestTest, ClosedMidBodyKeepsPartialBody) {
    // The server promises 100 bytes and closes after the 7 of "partial". libcurl reports this as
    // code 18, and what has arrived stays readable although the call returns 0, unlike after a
    // request that was refused before sending.
    RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-A: 1\r\n\r\npartial");
    EXPECT_EQ(api_request(req(server.url("/")).c_str()), 0);
    EXPECT_EQ(std::string(api_last_error()).rfind("api_request: curl error (18): ", 0), 0u) << api_last_error();
    EXPECT_EQ(api_response_status(), 200);
    EXPECT_STREQ(api_response_body(), "partial");
    EXPECT_STREQ(api_response_headers_json(), R"({"content-length":"100","x-a":"1"})");
}

}  // namespace

namespace {

TEST_F(RequestTest, SessionDefaults) {
    // The explicit 43 is needed because the data holds NUL bytes, and it must agree with the
    // Content-Length of the reply below.
    const std::string gzip_body("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\xd7\x51\x48\xce\xcf\x2d"
                                "\x28\x4a\x2d\x2e\x4e\x4d\x51\x28\xcf\x2f\xca\x49\x01\x00\x08\x9e\x34\x35\x17\x00\x00\x00",
                                43);
    RawServer server("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 43\r\nConnection: close\r\n\r\n" +
                     gzip_body);
    ASSERT_EQ(api_request(req(server.url("/")).c_str()), 1) << api_last_error();
    std::string wire = server.last_request();
    EXPECT_NE(wire.find("\r\nUser-Agent: apiclient/" + std::string(api_version()) + "\r\n"), std::string::npos) << wire;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(wire, m, std::regex("\r\nAccept-Encoding: ([^\r]*)\r\n"))) << wire;
    EXPECT_NE(m[1].str().find("gzip"), std::string::npos) << m[1];
    // libcurl decodes the body before the body buffer sees it.
    EXPECT_STREQ(api_response_body(), "hello, compressed world");
    // The length counts the 23 decoded characters, not the 43 bytes on the wire.
    EXPECT_EQ(g_response_body_len, 23u);

    // A User-Agent or Accept-Encoding of the request's own replaces the default.
    ASSERT_EQ(api_request(req(server.url("/"), R"("headers":{"user-agent":"mine/1","Accept-Encoding":"gzip"})").c_str()),
              1);
    wire = server.last_request();
    EXPECT_NE(wire.find("\r\nuser-agent: mine/1\r\n"), std::string::npos) << wire;
    EXPECT_EQ(wire.find("apiclient/"), std::string::npos) << wire;
    // Looks for an Accept-Encoding line whose value does not start with g, as a default list sent
    // beside the request's own gzip might.
    EXPECT_EQ(std::regex_search(wire, std::regex("Accept-Encoding: [^g]")), false) << wire;
    // Decoding still works when the request brings its own Accept-Encoding.
    EXPECT_STREQ(api_response_body(), "hello, compressed world");
}

TEST_F(RequestTest, Timeouts) {
    HttpServer server;
    EXPECT_EQ(api_request(req(server.url("/delay/1000"), "\"timeout_ms\":200").c_str()), 0);
    EXPECT_EQ(std::string(api_last_error()).rfind("api_request: curl error (28): ", 0), 0u) << api_last_error();
    Json timing(api_response_time_json());
    // A total below 900 ms shows that the 200 ms limit ended the transfer and not the server's
    // answer after 1000 ms.
    EXPECT_LT(yyjson_get_sint(timing.at("/total_ms")), 900);
    // timeout_ms stands in place of timeout_s.
    ASSERT_EQ(api_request(req(server.url("/delay/1200"), "\"timeout_s\":1,\"timeout_ms\":5000").c_str()), 1)
        << api_last_error();

    // Limits must be above 0 and fit a signed 32-bit number of milliseconds: 2147484 s would be
    // 2147484000 ms, above the maximum of 2147483647. 4294967301 is 2^32 + 5 and would turn into a
    // plausible 5 if cut to 32 bits. The last row shows that a bad timeout_s is refused even when
    // timeout_ms stands in its place.
    const char *invalid[] = {
        "\"timeout_s\":0",          "\"timeout_s\":-1",         "\"timeout_s\":2147484",
        "\"timeout_s\":4294967301", "\"timeout_ms\":0",         "\"timeout_ms\":-5",
        "\"timeout_ms\":2147483648", "\"timeout_ms\":18446744073709551615",
        "\"timeout_s\":-1,\"timeout_ms\":500",
    };
    for (const char *rest : invalid) {
        EXPECT_EQ(api_request(req(server.url("/json"), rest).c_str()), 0) << rest;
        EXPECT_STREQ(api_last_error(), "api_request: invalid timeout") << rest;
        expect_empty_response();
    }
    // The largest values libcurl takes, and other types that leave the default.
    for (const char *rest : {"\"timeout_s\":2147483", "\"timeout_ms\":2147483647", "\"timeout_ms\":\"0\"",
                             "\"timeout_s\":0.0", "\"timeout_ms\":null"}) {
        // 2147483 s makes 2147483000 ms, which just fits. A string, a real or null is not an
        // invalid limit but no limit at all, even when it reads as zero.
        EXPECT_EQ(api_request(req(server.url("/json"), rest).c_str()), 1) << rest << ": " << api_last_error();
    }
}

TEST_F(RequestTest, ConnectTimeoutLimitsConnectingOnly) {
    // A listener whose queue is full: further connection attempts get no
    // answer, so connecting hangs until a limit ends it.
    testsupport::HangingPort hanging;
    std::string url = hanging.url("/");
    // The total limit of 8 s is a backstop, so the test ends even if the connect limit has no
    // effect. The bound of 4000 ms below lies well away from both limits.
    EXPECT_EQ(api_request(req(url, "\"connect_timeout_ms\":200,\"timeout_s\":8").c_str()), 0);
    EXPECT_EQ(std::string(api_last_error()).rfind("api_request: curl error (28): ", 0), 0u) << api_last_error();
    Json timing(api_response_time_json());
    EXPECT_LT(yyjson_get_sint(timing.at("/total_ms")), 4000);  // the connect limit ended it, not the total one

    HttpServer server;
    // The answer comes after 300 ms, three times the connect limit, but the connection itself
    // stands long before that.
    ASSERT_EQ(api_request(req(server.url("/delay/300"), "\"connect_timeout_ms\":100").c_str()), 1)
        << "the connect limit does not cover the wait for the answer: " << api_last_error();
    for (const char *rest : {"\"connect_timeout_ms\":0", "\"connect_timeout_ms\":-1",
                             "\"connect_timeout_ms\":2147483648"}) {
        // The connect limit has the same range as timeout_ms and shares its error message.
        EXPECT_EQ(api_request(req(server.url("/json"), rest).c_str()), 0) << rest;
        EXPECT_STREQ(api_last_error(), "api_request: invalid timeout") << rest;
    }
}

TEST_F(RequestTest, TimesAreMilliseconds) {
    HttpServer server;
    ASSERT_EQ(api_request(req(server.url("/delay/300")).c_str()), 1);
    Json timing(api_response_time_json());
    // For a wait of 300 ms, whole seconds would read 0 and microseconds at least 300000, so either
    // unit falls outside the bounds below.
    long long ttfb = yyjson_get_sint(timing.at("/ttfb_ms"));
    long long total = yyjson_get_sint(timing.at("/total_ms"));
    // The server waits 300 ms before its first byte: neither seconds nor
    // microseconds fit between these bounds.
    EXPECT_GE(ttfb, 300);
    EXPECT_GE(total, ttfb);
    EXPECT_LT(total, 10000);
}

}  // namespace
