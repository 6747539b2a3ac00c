// The cookie store ("cookies": 1, api_cookies_json, api_cookies_clear) and
// kept connections ("keep_alive": 1) through the library's share object.
#include <string>

#include "apiclient.h"
#include "servers.h"
#include "util.h"

using testsupport::HttpServer;
using testsupport::Json;
using testsupport::LibraryTest;

namespace {

// Handlers of the test server. The tests observe the client from the server's side: /me returns
// the Cookie header it received, /peer the port the connection came from.
void routes(httplib::Server &s) {
    s.Get("/login", [](const httplib::Request &, httplib::Response &res) {
        // httplib adds a header with each call and replaces none, so the response carries two
        // Set-Cookie lines.
        res.set_header("Set-Cookie", "session=abc; Path=/; HttpOnly");
        res.set_header("Set-Cookie", "pref=dark; Max-Age=3600");
        res.set_content("in", "text/plain");
    });
    s.Get("/login-redirect", [](const httplib::Request &, httplib::Response &res) {
        res.status = 302;
        res.set_header("Set-Cookie", "hop=1; Path=/");
        res.set_header("Location", "/me");
    });
    s.Get("/me", [](const httplib::Request &req, httplib::Response &res) {
        // Without a Cookie header this is an empty body, which the tests read as "no cookie was
        // sent".
        res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    // The client's port: the same one for a connection that was kept.
    s.Get("/peer", [](const httplib::Request &req, httplib::Response &res) {
        res.set_content(std::to_string(req.remote_port), "text/plain");
    });
}

// Each test gets a fresh server and an initialized library.
class CookieTest : public LibraryTest {
protected:
    HttpServer server{false, routes};
    void SetUp() override {
        LibraryTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body.
        ASSERT_EQ(api_init(nullptr), 1);
    }
    // Sends a request and returns a copy of the response body; rest holds extra members for the
    // request object. It uses EXPECT, since ASSERT cannot be used in a function that returns a
    // value.
    std::string get(const std::string &path, const std::string &rest = "") {
        std::string config = testsupport::request_object(server.url(path), rest);
        EXPECT_EQ(api_request(config.c_str()), 1) << config << ": " << api_last_error();
        return api_response_body();
    }
};

TEST_F(CookieTest, StoredAndSentOnlyWithCookies) {
    // Without "cookies" nothing is kept.
    get("/login");
    // This request may send cookies, so the empty answer shows that the login before it stored
    // none.
    EXPECT_EQ(get("/me", R"("cookies":1)"), "");
    EXPECT_STREQ(api_cookies_json(), "[]");

    get("/login", R"("cookies":1)");
    // "pref" came without a Path. The default derived from /login is "/", so it matches /me as
    // well.
    EXPECT_EQ(get("/me", R"("cookies":1)"), "session=abc; pref=dark");
    // A request without "cookies" sends none, also over a kept connection.
    EXPECT_EQ(get("/me"), "");
    EXPECT_EQ(get("/me", R"("keep_alive":1)"), "");
    EXPECT_EQ(get("/me", R"("cookies":true)"), "");  // only an integer turns it on
}

TEST_F(CookieTest, ListedClearedAndDroppedAtCleanup) {
    get("/login", R"("cookies":1)");
    Json list(api_cookies_json());
    ASSERT_EQ(yyjson_arr_size(list.root()), 2u) << api_cookies_json();
    // Tells the cookies apart by name, so the test does not depend on the order of the list.
    for (size_t i = 0; i < 2; ++i) {
        std::string base = "/" + std::to_string(i);
        std::string name = list.str((base + "/name").c_str());
        EXPECT_EQ(list.str((base + "/domain").c_str()), "127.0.0.1");
        EXPECT_FALSE(yyjson_get_bool(list.at((base + "/secure").c_str())));
        bool http_only = yyjson_get_bool(list.at((base + "/http_only").c_str()));
        long long expires = yyjson_get_sint(list.at((base + "/expires").c_str()));
        if (name == "session") {
            EXPECT_EQ(list.str((base + "/value").c_str()), "abc");
            EXPECT_EQ(list.str((base + "/path").c_str()), "/");
            EXPECT_TRUE(http_only);
            // A cookie without Max-Age or Expires is listed with 0.
            EXPECT_EQ(expires, 0);
        } else {
            EXPECT_EQ(name, "pref");
            EXPECT_EQ(list.str((base + "/value").c_str()), "dark");
            EXPECT_FALSE(http_only);
            // Max-Age=3600 must be turned into a point in time; the bare 3600 would fail here.
            EXPECT_GT(expires, 1700000000);
        }
    }

    api_cookies_clear();
    EXPECT_STREQ(api_cookies_json(), "[]");
    EXPECT_EQ(get("/me", R"("cookies":1)"), "");

    get("/login", R"("cookies":1)");
    api_cleanup();
    // The list can still be read after the cleanup, and api_init does not bring the cookies back.
    EXPECT_STREQ(api_cookies_json(), "[]");
    ASSERT_EQ(api_init(nullptr), 1);
    EXPECT_EQ(get("/me", R"("cookies":1)"), "");
}

TEST_F(CookieTest, CookiesOfARedirectHopAreKept) {
    // The body comes from /me, so the cookie set by the 302 response was already sent on the next
    // hop of the same request.
    EXPECT_EQ(get("/login-redirect", R"("cookies":1)"), "hop=1");
    EXPECT_EQ(get("/me", R"("cookies":1)"), "hop=1");
}

TEST_F(CookieTest, KeepAliveReusesTheConnection) {
    std::string first = get("/peer", R"("keep_alive":1)");
    // An equal port means the same TCP connection, as a new one would come from another port.
    EXPECT_EQ(get("/peer", R"("keep_alive":1)"), first);
    EXPECT_EQ(get("/peer", R"("keep_alive":1,"cookies":1)"), first);
    // Without keep_alive a request takes no kept connection and keeps none.
    std::string fresh = get("/peer");
    // The kept connection still occupies its port, so a separate one must differ.
    EXPECT_NE(fresh, first);
    std::string fresh_with_cookies = get("/peer", R"("cookies":1)");
    EXPECT_NE(fresh_with_cookies, first);
    std::string again = get("/peer", R"("keep_alive":1)");
    // The two requests in between neither used up nor closed the kept connection.
    EXPECT_EQ(again, first);
    // api_cleanup closes the kept connections.
    api_cleanup();
    ASSERT_EQ(api_init(nullptr), 1);
    EXPECT_NE(get("/peer", R"("keep_alive":1)"), first);
}

}  // namespace
