// Request authentication: what each auth object puts on the wire.
#include <string>

#include "apiclient.h"
#include "servers.h"
#include "util.h"

using testsupport::LibraryTest;
using testsupport::RawServer;

namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

class AuthTest : public LibraryTest {
protected:
    RawServer server{kOk};

    // Sends a GET to path with the given auth member and returns the request
    // as it arrived.
    std::string send(const std::string &auth, const std::string &path = "/p", const std::string &extra = "") {
        std::string config = "{\"url\":\"" + server.url(path) + "\",\"auth\":" + auth + extra + "}";
        EXPECT_EQ(api_request(config.c_str()), 1) << config << ": " << api_last_error();
        return server.last_request();
    }
};

TEST_F(AuthTest, HeaderKinds) {
    ASSERT_EQ(api_env_set("tok", "substituted"), 1);
    struct Case {
        std::string auth, line;
    } cases[] = {
        {R"({"type":"BeArEr","token":"abc"})", "\r\nAuthorization: Bearer abc\r\n"},
        {R"({"type":"bearer"})", "\r\nAuthorization: Bearer \r\n"},
        {R"({"type":"bearer","token":42})", "\r\nAuthorization: Bearer \r\n"},
        {R"({"type":"bearer","token":"{{tok}}"})", "\r\nAuthorization: Bearer {{tok}}\r\n"},
        // "dXNlcjo=" is user: and "dTpwdw==" is u:pw
        {R"({"type":"basic","user":"user"})", "\r\nAuthorization: Basic dXNlcjo=\r\n"},
        {R"({"type":"Basic","user":"u","pass":"pw"})", "\r\nAuthorization: Basic dTpwdw==\r\n"},
        {R"({"type":"basic","username":"u","password":"pw"})", "\r\nAuthorization: Basic dTpwdw==\r\n"},
        {R"({"type":"apikey","value":"k1"})", "\r\nX-Api-Key: k1\r\n"},
        {R"({"type":"APIKEY","name":"X-Key","value":"k2","in":"cookie"})", "\r\nX-Key: k2\r\n"},
        {R"({"type":"apikey","key":"X-From-Postman","value":"k3"})", "\r\nX-From-Postman: k3\r\n"},
    };
    for (const auto &c : cases) {
        std::string wire = send(c.auth);
        EXPECT_NE(wire.find(c.line), std::string::npos) << c.auth << "\n" << wire;
    }
}

TEST_F(AuthTest, ApiKeyInQuery) {
    EXPECT_EQ(send(R"({"type":"apikey","name":"k","value":"v","in":"query"})", "/p").rfind("GET /p?k=v HTTP", 0), 0u);
    EXPECT_EQ(send(R"({"type":"apikey","name":"k","value":"v","in":"Query"})", "/p?a=1").rfind("GET /p?a=1&k=v HTTP", 0),
              0u);
    // The only question mark is in the fragment: the pair lands after it and
    // never reaches the server.
    std::string wire = send(R"({"type":"apikey","name":"k","value":"v","in":"query"})", "/p#frag?x");
    EXPECT_EQ(wire.rfind("GET /p HTTP", 0), 0u) << wire;
    EXPECT_EQ(wire.find("k=v"), std::string::npos);
}

TEST_F(AuthTest, NothingAppliedForOtherShapes) {
    const char *auths[] = {
        R"("bearer")", "[1]", "null", "{}", R"({"type":"digest","token":"t"})",
        R"({"type":"api_key","value":"v"})", R"({"token":"t"})", R"({"type":5,"token":"t"})",
    };
    for (const char *auth : auths) {
        std::string wire = send(auth);
        EXPECT_EQ(wire.find("Authorization"), std::string::npos) << auth;
        EXPECT_EQ(wire.find("X-Api-Key"), std::string::npos) << auth;
    }
}

TEST_F(AuthTest, AuthLineComesLastAndDoesNotReplaceUserHeader) {
    std::string wire = send(R"({"type":"bearer","token":"t"})", "/p",
                            R"(,"headers":{"Authorization":"Mine"},"body_type":"json")");
    size_t user = wire.find("\r\nAuthorization: Mine\r\n");
    size_t implicit = wire.find("\r\nContent-Type: application/json\r\n");
    size_t bearer = wire.find("\r\nAuthorization: Bearer t\r\n");
    ASSERT_NE(user, std::string::npos) << wire;
    ASSERT_NE(implicit, std::string::npos) << wire;
    ASSERT_NE(bearer, std::string::npos) << wire;
    EXPECT_LT(user, implicit);
    EXPECT_LT(implicit, bearer);
}

TEST_F(AuthTest, LongTokenIsCutAtCharacterBoundary) {
    // "Authorization: Bearer " is 22 bytes; 2047 - 22 = 2025 bytes of token fit.
    std::string wide;
    for (int i = 0; i < 1000; ++i) wide += "\xe2\x82\xac";  // 675 whole characters are 2025 bytes
    std::string wire = send("{\"type\":\"bearer\",\"token\":\"x" + wide + "\"}");
    // With the leading x only 674 whole characters fit.
    EXPECT_NE(wire.find("\r\nAuthorization: Bearer x" + wide.substr(0, 2022) + "\r\n"), std::string::npos);
}

}  // namespace
