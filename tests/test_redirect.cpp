// Redirects: the bounded hop count, method changes, and credentials that stay
// with their origin (two origins on 127.0.0.1 and 127.0.0.2, and another port).
#include <string>

#include "apiclient.h"
#include "servers.h"
#include "util.h"

using testsupport::HttpServer;
using testsupport::Json;
using testsupport::LibraryTest;
using testsupport::RawServer;

namespace {

// Closing reply of the raw servers that answer without a further redirect. Its Content-Length
// matches the two bytes of "ok", so the client can tell where the body ends without the connection
// being closed. The last test also recognises the plain server by this body.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

class RedirectTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // Done before any test body runs, because a first api_request would empty the variables,
        // and one test sets "key" ahead of its first request.
        ASSERT_EQ(api_init(nullptr), 1);
    }
    // rest is the text of further JSON members without enclosing braces, for example
    // "max_redirects":3. Left empty, the request has nothing beyond what request_object gives it.
    static std::string req(const std::string &url, const std::string &rest = "") {
        return testsupport::request_object(url, rest);
    }
};

// The limit counts redirects followed, not requests: three redirects pass with a limit of 3, while
// a limit of 2 stops at the third 302. The rows with 51 redirects show that -1 does not mean
// unlimited and that the string "99" is not read as a number, since both still fail as the default
// of 50 does. With follow_redirects 0 the 302 is itself the result, so a limit of 0 is no failure
// there.
TEST_F(RedirectTest, HopsAreBounded) {
    HttpServer server;
    struct Case {
        int redirects;     // how many redirects the server answers
        const char *rest;  // further members
        int result, status;
    } cases[] = {
        {3, "", 1, 200},
        {3, R"("max_redirects":4)", 1, 200},
        {3, R"("max_redirects":3)", 1, 200},
        {3, R"("max_redirects":2)", 0, 302},
        {1, R"("max_redirects":0)", 0, 302},
        {50, "", 1, 200},  // 50 hops by default
        {51, "", 0, 302},
        {51, R"("max_redirects":-1)", 0, 302},
        {51, R"("max_redirects":"99")", 0, 302},
        {3, R"("follow_redirects":0,"max_redirects":0)", 1, 302},
    };
    for (const auto &c : cases) {
        // /redirect/N answers N + 1 redirects before /echo.
        std::string config = req(server.url("/redirect/" + std::to_string(c.redirects - 1)), c.rest);
        EXPECT_EQ(api_request(config.c_str()), c.result) << config << ": " << api_last_error();
        // A chain that is cut off still leaves the status of the last reply received, so the
        // failing rows expect 302 and not 0.
        EXPECT_EQ(api_response_status(), c.status) << config;
        if (c.result == 0) {
            EXPECT_STREQ(api_last_error(), "api_request: curl error (47): Number of redirects hit maximum amount");
        }
    }
    // A followed chain ends with the final response alone.
    ASSERT_EQ(api_request(req(server.url("/redirect/2")).c_str()), 1);
    // The body is the echo server's JSON account of the request it received, so the path in it
    // tells which request came last.
    Json echo(api_response_body());
    EXPECT_EQ(echo.str("/path"), "/echo");
    EXPECT_EQ(std::string(api_response_headers_json()).find("location"), std::string::npos);
}

// A 301 or 302 turns only POST into GET; PUT and PATCH keep both method and body. A 303 turns each
// method tried into GET except HEAD, and 307 and 308 change nothing. When the method becomes GET,
// the body and its Content-Type must go together.
TEST_F(RedirectTest, MethodsChangeAsBrowsersChangeThem) {
    RawServer server([](int fd, const std::string &request) {
        // The pattern begins with the space after the method, so one test serves every method in
        // the table. The follow-up to /final falls through to the plain reply.
        if (request.find(" /start HTTP/1.1\r\n") != std::string::npos) {
            // The request itself names the status it wants, which lets one server serve all rows
            // without state. "X-Code: " is 8 characters long and the code is the 3 digits after
            // it.
            std::string code = request.substr(request.find("X-Code: ") + 8, 3);
            RawServer::send_all(fd, "HTTP/1.1 " + code + " Moved\r\nLocation: /final\r\nContent-Length: 0\r\n\r\n");
        } else {
            RawServer::send_all(fd, kOk);
        }
    });
    struct Case {
        const char *method;
        int code;
        std::string second;  // how the second request begins
        bool body;           // it carries the body and its Content-Type
    } cases[] = {
        {"POST", 301, "GET /final ", false}, {"POST", 302, "GET /final ", false},
        {"POST", 303, "GET /final ", false}, {"PUT", 303, "GET /final ", false},
        {"DELETE", 303, "GET /final ", false}, {"HEAD", 303, "HEAD /final ", false},
        {"POST", 307, "POST /final ", true}, {"POST", 308, "POST /final ", true},
        {"PUT", 302, "PUT /final ", true},   {"PATCH", 301, "PATCH /final ", true},
    };
    for (const auto &c : cases) {
        // The server keeps requests from earlier rows, so each row is measured from this count and
        // must add exactly two: /start and /final.
        size_t before = server.requests().size();
        std::string config = req(server.url("/start"), std::string("\"method\":\"") + c.method +
                                                            "\",\"body\":\"payload\",\"body_type\":\"json\","
                                                            "\"headers\":{\"X-Code\":\"" +
                                                            std::to_string(c.code) + "\"}");
        ASSERT_EQ(api_request(config.c_str()), 1) << config << ": " << api_last_error();
        EXPECT_EQ(api_response_status(), 200);
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 2) << config;
        const std::string &second = requests.back();
        EXPECT_EQ(second.rfind(c.second, 0), 0u) << c.method << " " << c.code << "\n" << second;
        // The body ends the request, so its last 7 bytes are compared with "payload". The size
        // check comes first because size() - 7 would wrap around on a shorter string and make
        // compare throw.
        bool has_body = second.size() >= 7 && second.compare(second.size() - 7, 7, "payload") == 0;
        EXPECT_EQ(has_body, c.body) << c.method << " " << c.code << "\n" << second;
        if (std::string(c.method) != "HEAD") {  // a HEAD request keeps what it had
            EXPECT_EQ(second.find("Content-Type: application/json") != std::string::npos, c.body) << second;
        }
        EXPECT_NE(second.find("X-Code: "), std::string::npos);  // other headers stay
    }
}

// Every way a request carries credentials, each checked on the hop that
// leaves the origin: to another host, and to another port of the same host.
TEST_F(RedirectTest, CredentialsStayWithTheirOrigin) {
    RawServer other_host(kOk, "127.0.0.2");
    RawServer other_port(kOk);
    HttpServer origin;
    // Rows that write {{key}} and rows that write k3y outright put the same value on the wire, so
    // one search for k3y below covers both.
    ASSERT_EQ(api_env_set("key", "k3y"), 1);
    struct Case {
        std::string members;
        std::string secret;  // a header line prefix that must not leave the origin
    } cases[] = {
        {R"("auth":{"type":"bearer","token":"t0k"})", "Authorization:"},
        {R"("auth":{"type":"basic","username":"u","password":"p"})", "Authorization:"},
        {R"("auth":{"type":"oauth2","accessToken":"t0k","headerPrefix":"Token"})", "Authorization:"},
        {R"("auth":{"type":"oauth1","consumerKey":"ck","consumerSecret":"cs"})", "Authorization:"},
        {R"("auth":{"type":"awsv4","accessKey":"a","secretKey":"s","region":"r","service":"s","sessionToken":"st"})",
         "X-Amz-Security-Token:"},
        {R"("auth":{"type":"awsv4","accessKey":"a","secretKey":"s","region":"r","service":"s"})", "Authorization:"},
        {R"("auth":{"type":"apikey","key":"X-Key","value":"{{key}}"})", "X-Key:"},
        {R"("headers":{"X-Api-Key":"{{key}}"})", "X-Api-Key:"},
        {R"("headers":{"Authorization":"Custom k3y"})", "Authorization:"},
        {R"("headers":{"Cookie":"session=k3y"})", "Cookie:"},
        {R"("headers":{"X-Session":"k3y"},"credential_headers":["x-session"])", "X-Session:"},
    };
    for (RawServer *target : {&other_host, &other_port}) {
        for (const auto &c : cases) {
            std::string config = req(origin.url("/redirect-to?url=" + target->url("/landed")),
                                     c.members + R"(,"headers_extra":0)");
            // A header that is no credential goes along.
            size_t at = config.find("\"headers\":{");
            // A row may already have a headers object, and a second one would be a duplicate
            // member. Without one, a new object goes in before the closing brace; otherwise
            // X-Plain becomes the first entry, 11 characters on, just past "headers":{.
            if (at == std::string::npos)
                config.insert(config.size() - 1, R"(,"headers":{"X-Plain":"1"})");
            else
                config.insert(at + 11, R"("X-Plain":"1",)");
            ASSERT_EQ(api_request(config.c_str()), 1) << config << ": " << api_last_error();
            EXPECT_EQ(api_response_status(), 200);
            std::string wire = target->last_request();
            // Proves that the redirect really reached the target; the absence checks that follow
            // would mean little otherwise.
            EXPECT_EQ(wire.rfind("GET /landed HTTP/1.1\r\n", 0), 0u) << wire;
            // The leading line break ties the match to the start of a header line, so the name
            // appearing inside some value does not count.
            EXPECT_EQ(wire.find("\r\n" + c.secret), std::string::npos) << config << "\n" << wire;
            // Looks for the value as well as the name, which catches a credential that travels
            // under another header.
            EXPECT_EQ(wire.find("k3y"), std::string::npos) << wire;
            // Guards against passing by dropping all custom headers at the origin boundary.
            EXPECT_NE(wire.find("\r\nX-Plain: 1\r\n"), std::string::npos) << wire;
        }
    }
}

TEST_F(RedirectTest, UserInformationOfTheUrlStaysWithItsOrigin) {
    RawServer other_host(kOk, "127.0.0.2");
    HttpServer origin;
    std::string url = origin.url("/redirect-to?url=" + other_host.url("/landed"));
    // find returns the first "//", the one after the outer scheme, although the redirect target in
    // the query holds another.
    url.insert(url.find("//") + 2, "user:pw@");
    ASSERT_EQ(api_request(req(url).c_str()), 1) << api_last_error();
    EXPECT_EQ(other_host.last_request().find("Authorization"), std::string::npos) << other_host.last_request();
    // Within the origin it goes along.
    std::string within = origin.url("/redirect/0");
    within.insert(within.find("//") + 2, "user:pw@");
    ASSERT_EQ(api_request(req(within).c_str()), 1) << api_last_error();
    Json echo(api_response_body());
    // Base64 of "user:pw": the user information is sent as basic auth, here still present after
    // one redirect to /echo.
    EXPECT_EQ(echo.str("/headers/Authorization"), "Basic dXNlcjpwdw==");
}

// A 307 keeps method and body, so the file's content has to be sent a second time, from its start,
// after the first request has already used it.
TEST_F(RedirectTest, A307SendsAFileBodyAgain) {
    testsupport::TempDir dir;
    testsupport::write_text(dir.file("body.txt"), "from the file");
    HttpServer server(false, [](httplib::Server &s) {
        s.Post("/start", [](const httplib::Request &, httplib::Response &res) {
            res.status = 307;
            res.set_header("Location", "/echo");
        });
    });
    std::string config = req(server.url("/start"), "\"method\":\"POST\",\"body_type\":\"file\",\"body_file\":\"" +
                                                       dir.file("body.txt") + "\"");
    ASSERT_EQ(api_request(config.c_str()), 1) << api_last_error();
    Json echo(api_response_body());
    EXPECT_EQ(echo.str("/method"), "POST");
    EXPECT_EQ(echo.str("/body"), "from the file");
}

TEST_F(RedirectTest, CredentialsGoAlongWithinTheOriginAndBackToIt) {
    // Declared before the away server, whose handler holds a reference to it; locals are destroyed
    // in reverse order, so it outlives that handler.
    HttpServer origin;
    // A redirect within the origin keeps every credential.
    std::string within = req(origin.url("/redirect/1"),
                             R"("headers":{"X-Api-Key":"k"},"auth":{"type":"basic","username":"u","password":"p"})");
    // /redirect/1 answers two redirects, so the credentials must survive more than one hop.
    ASSERT_EQ(api_request(within.c_str()), 1) << api_last_error();
    Json echo(api_response_body());
    EXPECT_EQ(echo.str("/headers/X-Api-Key"), "k");
    EXPECT_EQ(echo.str("/headers/Authorization"), "Basic dTpw");

    // Out to another origin without them, and back to the origin with them.
    RawServer away([&origin](int fd, const std::string &) {
        RawServer::send_all(fd, "HTTP/1.1 302 Found\r\nLocation: " + origin.url("/echo") +
                                    "\r\nContent-Length: 0\r\n\r\n");
    }, "127.0.0.2");
    std::string out_and_back =
        req(origin.url("/redirect-to?url=" + away.url("/away")),
            R"("headers":{"X-Api-Key":"k"},"auth":{"type":"basic","username":"u","password":"p"})");
    // The chain runs origin, away, origin. Credentials left out for the middle hop must not be
    // lost for good, so they have to be decided anew for each hop from the original request.
    ASSERT_EQ(api_request(out_and_back.c_str()), 1) << api_last_error();
    // The response body describes only the final request, so the middle hop is checked from what
    // the away server recorded.
    EXPECT_EQ(away.last_request().find("Authorization"), std::string::npos) << away.last_request();
    EXPECT_EQ(away.last_request().find("X-Api-Key"), std::string::npos);
    Json back(api_response_body());
    EXPECT_EQ(back.str("/headers/X-Api-Key"), "k");
    EXPECT_EQ(back.str("/headers/Authorization"), "Basic dTpw");

    // The same with the user information of the URL.
    std::string url = origin.url("/redirect-to?url=" + away.url("/away"));
    url.insert(url.find("//") + 2, "user:pw@");
    ASSERT_EQ(api_request(req(url).c_str()), 1) << api_last_error();
    EXPECT_EQ(away.last_request().find("Authorization"), std::string::npos) << away.last_request();
    Json back_again(api_response_body());
    EXPECT_EQ(back_again.str("/headers/Authorization"), "Basic dXNlcjpwdw==");
}

TEST_F(RedirectTest, NoDowngradeToHttpWithCredentials) {
    HttpServer tls(true);
    RawServer plain(kOk);
    const std::string to_http = tls.url("/redirect-to?url=" + plain.url("/plain"));
    // Both configured auth and credential headers written by hand count, and header names count in
    // any letter case, as X-API-KEY and authorization show.
    const char *with_credentials[] = {
        R"("auth":{"type":"bearer","token":"t"})",
        R"("auth":{"type":"digest","username":"u","password":"p"})",
        R"("headers":{"Cookie":"a=b"})",
        R"("headers":{"X-API-KEY":"k"})",
        R"("headers":{"authorization":"x"})",
    };
    for (const char *members : with_credentials) {
        std::string config = req(to_http, std::string(members) + R"(,"insecure":1)");
        EXPECT_EQ(api_request(config.c_str()), 0) << config;
        EXPECT_STREQ(api_last_error(), "api_request: refusing to follow a redirect from https to http with credentials");
        // The redirect reply had already arrived when the request was refused, so its status stays
        // readable after the failure.
        EXPECT_EQ(api_response_status(), 302);
    }
    // Refusal must come before anything is sent: across all the rows above, the plain server has
    // seen no request at all.
    EXPECT_TRUE(plain.requests().empty());
    // Without credentials the redirect is followed.
    std::string config = req(to_http, R"("insecure":1,"headers":{"X-Plain":"1"},"auth":{"type":"noauth"})");
    ASSERT_EQ(api_request(config.c_str()), 1) << api_last_error();
    EXPECT_STREQ(api_response_body(), "ok");
}

}  // namespace
