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

// "/me" echoes the Cookie header it received as its body, so a test reads from the response what
// the client sent. "/peer" does the same for the client's port.
void routes(httplib::Server &s) {
    s.Get("/login", [](const httplib::Request &, httplib::Response &res) {
        res.set_header("Set-Cookie", "session=abc; Path=/; HttpOnly");
        // Unlike "session", this one has a lifetime and no Path or HttpOnly, which gives the
        // listing test two different entries. Its path defaults to that of the request's
        // directory, "/" for "/login", so it goes to "/me" too.
        res.set_header("Set-Cookie", "pref=dark; Max-Age=3600");
        res.set_content("in", "text/plain");
    });
    s.Get("/login-redirect", [](const httplib::Request &, httplib::Response &res) {
        res.status = 302;
        // The cookie comes with the 302 itself, not with the final response, so it is lost if only
        // the last hop's headers are read.
        res.set_header("Set-Cookie", "hop=1; Path=/");
        res.set_header("Location", "/me");
    });
    s.Get("/me", [](const httplib::Request &req, httplib::Response &res) {
        // A missing header reads as an empty string: an empty body means that no cookie was sent.
        res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    // The client's port: the same one for a connection that was kept.
    s.Get("/peer", [](const httplib::Request &req, httplib::Response &res) {
        res.set_content(std::to_string(req.remote_port), "text/plain");
    });
}

// Each test gets its own server and an initialised library. If api_init fails, the ASSERT in SetUp
// keeps the test body from running.
class CookieTest : public LibraryTest {
protected:
    HttpServer server{false, routes};
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(api_init(nullptr), 1);
    }
    // Sends a request to path with rest, the text of further JSON members, and returns the body as
    // a std::string, a copy that later requests cannot change. EXPECT is used because an ASSERT
    // cannot leave a function that returns a value.
    std::string get(const std::string &path, const std::string &rest = "") {
        std::string config = testsupport::request_object(server.url(path), rest);
        EXPECT_EQ(api_request(config.c_str()), 1) << config << ": " << api_last_error();
        return api_response_body();
    }
};

TEST_F(CookieTest, StoredAndSentOnlyWithCookies) {
    // Without "cookies" nothing is kept.
    get("/login");
    // This request could send a stored cookie, so the empty body shows that the login above left
    // none behind.
    EXPECT_EQ(get("/me", R"("cookies":1)"), "");
    EXPECT_STREQ(api_cookies_json(), "[]");

    get("/login", R"("cookies":1)");
    EXPECT_EQ(get("/me", R"("cookies":1)"), "session=abc; pref=dark");
    // A request without "cookies" sends none, also over a kept connection.
    EXPECT_EQ(get("/me"), "");
    EXPECT_EQ(get("/me", R"("keep_alive":1)"), "");
    EXPECT_EQ(get("/me", R"("cookies":true)"), "");  // only an integer turns it on
}

TEST_F(CookieTest, ListedClearedAndDroppedAtCleanup) {
    get("/login", R"("cookies":1)");
    Json list(api_cookies_json());
    // Stops here on another size, since the loop reads entries 0 and 1.
    ASSERT_EQ(yyjson_arr_size(list.root()), 2u) << api_cookies_json();
    for (size_t i = 0; i < 2; ++i) {
        std::string base = "/" + std::to_string(i);
        // Entries are told apart by name, so the test does not depend on the order of the listing.
        std::string name = list.str((base + "/name").c_str());
        EXPECT_EQ(list.str((base + "/domain").c_str()), "127.0.0.1");
        EXPECT_FALSE(yyjson_get_bool(list.at((base + "/secure").c_str())));
        bool http_only = yyjson_get_bool(list.at((base + "/http_only").c_str()));
        long long expires = yyjson_get_sint(list.at((base + "/expires").c_str()));
        if (name == "session") {
            EXPECT_EQ(list.str((base + "/value").c_str()), "abc");
            EXPECT_EQ(list.str((base + "/path").c_str()), "/");
            EXPECT_TRUE(http_only);
            // A cookie without a lifetime is listed with 0, not with a missing member.
            EXPECT_EQ(expires, 0);
        } else {
            EXPECT_EQ(name, "pref");
            EXPECT_EQ(list.str((base + "/value").c_str()), "dark");
            EXPECT_FALSE(http_only);
            // Max-Age=3600 is listed as a point in time, in seconds since 1970. The bound lies in
            // November 2023, so a listing of the bare 3600 would fail.
            EXPECT_GT(expires, 1700000000);
        }
    }

    api_cookies_clear();
    EXPECT_STREQ(api_cookies_json(), "[]");
    EXPECT_EQ(get("/me", R"("cookies":1)"), "");

    get("/login", R"("cookies":1)");
    // Listing still works after the cleanup and gives an empty array, but a request needs api_init
    // first. The last check shows that the new start does not bring the cookies back.
    api_cleanup();
    EXPECT_STREQ(api_cookies_json(), "[]");
    ASSERT_EQ(api_init(nullptr), 1);
    EXPECT_EQ(get("/me", R"("cookies":1)"), "");
}

TEST_F(CookieTest, LoadedCookiesAreSentToTheirHostOnly) {
    // What the listing writes loads back as it was.
    get("/login", R"("cookies":1)");
    std::string listed = api_cookies_json();
    api_cookies_clear();
    // Loading returns 0 for success and -1 for failure, unlike api_init and api_request, which
    // return 1 for success.
    ASSERT_EQ(api_cookies_load_json(listed.c_str()), 0) << api_last_error();
    EXPECT_EQ(std::string(api_cookies_json()), listed);
    api_cookies_clear();

    // Into a library with no store yet; another host's cookie, an expired
    // one and one of another path stay at home.
    api_cleanup();
    ASSERT_EQ(api_init(nullptr), 1);
    // Only "a" and "e" fit a request for "/me". "c" expired 1000 seconds into 1970, while "e"
    // lasts until the start of 2100. "a" shows that path, expires and secure may be left out.
    ASSERT_EQ(api_cookies_load_json(R"([{"name":"a","value":"1","domain":"127.0.0.1"},
        {"name":"b","value":"2","domain":"example.com"},
        {"name":"c","value":"3","domain":"127.0.0.1","expires":1000},
        {"name":"d","value":"4","domain":"127.0.0.1","path":"/other"},
        {"name":"e","value":"5","domain":"127.0.0.1","path":"/me","expires":4102444800,"secure":false}])"),
              0)
        << api_last_error();
    // The cookie with the longer path goes first: "e" with "/me" comes before "a", although it was
    // loaded last.
    EXPECT_EQ(get("/me", R"("cookies":1)"), "e=5; a=1");
}

TEST_F(CookieTest, LoadRefusesWhatIsNoCookieAndAddsNothing) {
    EXPECT_EQ(get("/me", R"("cookies":1)"), "");  // a store, empty
    // Pairs of input and the message expected after the function's prefix. The row that starts
    // with the valid cookie "ok" proves that nothing is added when a later element is refused.
    const char *const refused[][2] = {
        {"{}", "not a JSON array of cookies"},
        {"[1]", "a cookie is not a JSON object"},
        {R"([{"value":"1","domain":"h"}])", "a cookie's \"name\" is not a string"},
        {R"([{"name":"","domain":"h"}])", "a cookie's \"name\" is empty"},
        {R"([{"name":"n"}])", "a cookie's \"domain\" is not a string"},
        {R"([{"name":"n","domain":"h","expires":"soon"}])", "a cookie's \"expires\" is not an integer"},
        {R"([{"name":"n","domain":"h","expires":-1}])", "a cookie's \"expires\" is negative"},
        {R"([{"name":"ok","domain":"h"},{"name":"n","value":"a\tb","domain":"h"}])",
         "a cookie's \"value\" holds a tab, line break or NUL"},
        {R"([{"name":"n","value":"a\u0000b","domain":"h"}])", "a cookie's \"value\" holds a tab, line break or NUL"},
        {R"([{"name":"n\nx","domain":"h"}])", "a cookie's \"name\" holds a tab, line break or NUL"},
    };
    for (const auto &c : refused) {
        EXPECT_EQ(api_cookies_load_json(c[0]), -1) << c[0];
        EXPECT_EQ(std::string(api_last_error()), std::string("api_cookies_load_json: ") + c[1]) << c[0];
        EXPECT_STREQ(api_cookies_json(), "[]") << c[0];
    }
    EXPECT_EQ(api_cookies_load_json(nullptr), -1);
}

TEST_F(CookieTest, CookiesOfARedirectHopAreKept) {
    // The first call shows the cookie going out within the same request, on the hop to "/me". The
    // second shows that it stays in the store afterwards.
    EXPECT_EQ(get("/login-redirect", R"("cookies":1)"), "hop=1");
    EXPECT_EQ(get("/me", R"("cookies":1)"), "hop=1");
}

TEST_F(CookieTest, KeepAliveReusesTheConnection) {
    // The port stands for the connection: an equal port in a later response means that the same
    // socket was used.
    std::string first = get("/peer", R"("keep_alive":1)");
    EXPECT_EQ(get("/peer", R"("keep_alive":1)"), first);
    EXPECT_EQ(get("/peer", R"("keep_alive":1,"cookies":1)"), first);
    // Without keep_alive a request takes no kept connection and keeps none.
    std::string fresh = get("/peer");
    // The first connection is still held open here, so a new one must have another port.
    EXPECT_NE(fresh, first);
    std::string fresh_with_cookies = get("/peer", R"("cookies":1)");
    EXPECT_NE(fresh_with_cookies, first);
    std::string again = get("/peer", R"("keep_alive":1)");
    // Getting the first port back shows that the two requests in between neither closed the kept
    // connection nor took its place.
    EXPECT_EQ(again, first);
    // api_cleanup closes the kept connections.
    api_cleanup();
    ASSERT_EQ(api_init(nullptr), 1);
    EXPECT_NE(get("/peer", R"("keep_alive":1)"), first);
}

}  // namespace
