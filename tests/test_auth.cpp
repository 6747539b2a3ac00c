// Request authentication: what each auth object puts on the wire, a digest
// exchange with a server that checks the response, and the kinds that are
// refused.
#include <cstdio>
#include <string>

#include "apiclient.h"
#include "servers.h"
#include "temp_dir.h"
#include "util.h"

using testsupport::HttpServer;
using testsupport::LibraryTest;
using testsupport::RawServer;

namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

class AuthTest : public LibraryTest {
protected:
    RawServer server{kOk};

    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(api_init(nullptr), 1);
        ASSERT_EQ(api_env_set("tok", "substituted"), 1);
    }

    // Sends a request to path with the given auth member and returns the
    // request as it arrived.
    std::string send(const std::string &auth, const std::string &path = "/p", const std::string &extra = "") {
        std::string config = testsupport::request_object(server.url(path), "\"auth\":" + auth + extra);
        EXPECT_EQ(api_request(config.c_str()), 1) << config << ": " << api_last_error();
        return server.last_request();
    }
};

TEST_F(AuthTest, HeaderKinds) {
    struct Case {
        std::string auth, line;
    } cases[] = {
        {R"({"type":"BeArEr","token":"abc"})", "\r\nAuthorization: Bearer abc\r\n"},
        {R"({"type":"bearer","token":"{{tok}}"})", "\r\nAuthorization: Bearer substituted\r\n"},
        // "dXNlcjo=" is user: and "dTpwdw==" is u:pw, "dTpzdWJzdGl0dXRlZA==" u:substituted
        {R"({"type":"basic","user":"user"})", "\r\nAuthorization: Basic dXNlcjo=\r\n"},
        {R"({"type":"Basic","user":"u","pass":"pw"})", "\r\nAuthorization: Basic dTpwdw==\r\n"},
        {R"({"type":"basic","username":"u","password":"{{tok}}"})", "\r\nAuthorization: Basic dTpzdWJzdGl0dXRlZA==\r\n"},
        {R"({"type":"apikey","value":"k1"})", "\r\nX-Api-Key: k1\r\n"},
        {R"({"type":"APIKEY","name":"X-Key","value":"k2","in":"cookie"})", "\r\nX-Key: k2\r\n"},
        {R"({"type":"apikey","key":"X-Empty","value":""})", "\r\nX-Empty:\r\n"},
        {R"({"type":"apikey","key":"X-From-Postman","value":"{{tok}}"})", "\r\nX-From-Postman: substituted\r\n"},
        {R"({"type":"oauth2","accessToken":"{{tok}}"})", "\r\nAuthorization: Bearer substituted\r\n"},
        {R"({"type":"oauth2","accessToken":"t2","headerPrefix":"MAC","addTokenTo":"header"})",
         "\r\nAuthorization: MAC t2\r\n"},
        {R"({"type":"oauth2","accessToken":"t3","headerPrefix":""})", "\r\nAuthorization: t3\r\n"},
        // The first NTLM message (type 1) goes out at once.
        {R"({"type":"ntlm","username":"u","password":"p","domain":"D"})", "\r\nAuthorization: NTLM TlRMTVNTUAAB"},
    };
    for (const auto &c : cases) {
        std::string wire = send(c.auth);
        EXPECT_NE(wire.find(c.line), std::string::npos) << c.auth << "\n" << wire;
    }
}

TEST_F(AuthTest, AwsSignatureV4) {
    std::string wire = send(R"({"type":"awsv4","accessKey":"AKID{{tok}}","secretKey":"sk","region":"eu-west-1",)"
                            R"("service":"s3","sessionToken":"st"})");
    EXPECT_NE(wire.find("\r\nAuthorization: AWS4-HMAC-SHA256 Credential=AKIDsubstituted/"), std::string::npos) << wire;
    EXPECT_NE(wire.find("/eu-west-1/s3/aws4_request, SignedHeaders="), std::string::npos) << wire;
    // The session token is sent and signed.
    EXPECT_NE(wire.find("\r\nX-Amz-Security-Token: st\r\n"), std::string::npos) << wire;
    EXPECT_NE(wire.find("x-amz-security-token"), std::string::npos) << wire;
    EXPECT_NE(wire.find("\r\nX-Amz-Date: "), std::string::npos) << wire;
}

// Each body kind, signed by the library, checked by a signer of its own
// (tests/verify_sigv4.py, written from AWS's description of the algorithm)
// against the bytes that arrived: the signature holds, and the headers
// signed are those sent.
TEST_F(AuthTest, AwsSignatureV4HoldsForEveryBodyKind) {
    testsupport::TempDir dir;
    std::string file = dir.write("body.bin", std::string("file\0bytes", 10));
    const std::string aws = R"("auth":{"type":"awsv4","accessKey":"AKID","secretKey":"sk/{{tok}}","region":"eu-west-1",)"
                            R"("service":"execute-api"})";
    const std::string rests[] = {
        "",
        R"("method":"DELETE")",
        R"("method":"POST","body":"raw text")",
        R"("method":"PUT","body_type":"json","body":"{\"a\":1}")",
        R"("method":"POST","body_type":"form","body":"a=1&b=2")",
        R"("method":"POST","body_type":"urlencoded","form":[{"key":"a","value":"x y"}])",
        R"("method":"POST","body_type":"multipart","parts":[{"name":"a","value":"1"}])",
        R"("method":"POST","body_type":"file","body_file":")" + file + "\"",
        R"("method":"POST","body":"<a/>","headers":{"Content-Type":"application/xml","X-Extra":"1"})",
    };
    std::string cmd = "python3 '" APICLIENT_SOURCE_DIR "/tests/verify_sigv4.py' 'sk/substituted'";
    int n = 0;
    for (const std::string &rest : rests) {
        std::string config = testsupport::request_object(server.url("/stage/p?b=2&a=x%20y&flag&c=%7e+"),
                                                         aws + (rest.empty() ? "" : "," + rest));
        ASSERT_EQ(api_request(config.c_str()), 1) << rest << ": " << api_last_error();
        cmd += " '" + dir.write("request" + std::to_string(n++) + ".http", server.last_request()) + "'";
    }
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string why;
    char buf[4096];
    for (size_t got; (got = std::fread(buf, 1, sizeof buf, p)) > 0;) why.append(buf, got);
    EXPECT_EQ(pclose(p), 0) << why;
}

TEST_F(AuthTest, KeysInTheQueryAreEncodedAndGoBeforeTheFragment) {
    struct Case {
        std::string auth, path, request_line;
    } cases[] = {
        {R"({"type":"apikey","name":"k","value":"v","in":"query"})", "/p", "GET /p?k=v HTTP"},
        {R"({"type":"apikey","name":"k","value":"v","in":"Query"})", "/p?a=1", "GET /p?a=1&k=v HTTP"},
        // One value, not a new parameter and a fragment; a blank as %20.
        {R"({"type":"apikey","name":"api key","value":"a&admin=true#frag","in":"query"})", "/p",
         "GET /p?api%20key=a%26admin%3Dtrue%23frag HTTP"},
        {R"({"type":"apikey","key":"k","value":"{{tok}}","in":"query"})", "/p#frag?x", "GET /p?k=substituted HTTP"},
        {R"({"type":"oauth2","accessToken":"t/+=","addTokenTo":"queryParams"})", "/p?a=1",
         "GET /p?a=1&access_token=t%2F%2B%3D HTTP"},
    };
    for (const auto &c : cases) {
        std::string wire = send(c.auth, c.path);
        EXPECT_EQ(wire.rfind(c.request_line, 0), 0u) << c.auth << "\n" << wire;
        EXPECT_EQ(wire.find("Authorization"), std::string::npos) << wire;
    }
}

TEST_F(AuthTest, OAuth1OnTheWire) {
    const std::string creds = R"("consumerKey":"{{tok}}","consumerSecret":"cs","token":"tk","tokenSecret":"ts",)"
                              R"("timestamp":"137131202","nonce":"n1","realm":"R")";
    std::string header = send("{\"type\":\"oauth1\"," + creds + "}", "/p?a=1");
    EXPECT_NE(header.find("\r\nAuthorization: OAuth realm=\"R\",oauth_consumer_key=\"substituted\",oauth_token=\"tk\","
                          "oauth_signature_method=\"HMAC-SHA1\",oauth_timestamp=\"137131202\",oauth_nonce=\"n1\","
                          "oauth_signature=\""),
              std::string::npos)
        << header;

    // The signature covers a form body: another body, another signature.
    auto signature_of = [](const std::string &wire) {
        size_t at = wire.find("oauth_signature=\"");
        return at == std::string::npos ? std::string() : wire.substr(at, wire.find('"', at + 17) - at);
    };
    const std::string post = R"(,"method":"POST","body_type":"form","body":)";
    std::string one = send("{\"type\":\"oauth1\"," + creds + "}", "/p?a=1", post + "\"x=1\"");
    std::string two = send("{\"type\":\"oauth1\"," + creds + "}", "/p?a=1", post + "\"x=2\"");
    EXPECT_NE(signature_of(one), "");
    EXPECT_NE(signature_of(one), signature_of(two));
    EXPECT_NE(signature_of(one), signature_of(header));

    // Without addParamsToHeader the parameters go in the query; PLAINTEXT
    // signs with the encoded secrets themselves.
    std::string query = send(R"({"type":"oauth1","consumerKey":"ck","consumerSecret":"c s","tokenSecret":"t&s",)"
                             R"("signatureMethod":"PLAINTEXT","timestamp":"1","nonce":"n","addParamsToHeader":false})",
                             "/p?a=1");
    EXPECT_EQ(query.rfind("GET /p?a=1&oauth_consumer_key=ck&oauth_signature_method=PLAINTEXT&oauth_timestamp=1&"
                          "oauth_nonce=n&oauth_signature=c%2520s%26t%2526s HTTP/1.1\r\n",
                          0),
              0u)
        << query;
    EXPECT_EQ(query.find("Authorization"), std::string::npos);

    // Timestamp and nonce are made when not given, and the nonce is new each time.
    auto nonce_of = [](const std::string &wire) {
        size_t at = wire.find("oauth_nonce=\"");
        return at == std::string::npos ? std::string() : wire.substr(at, wire.find('"', at + 13) - at);
    };
    std::string a = send(R"({"type":"oauth1","consumerKey":"ck"})");
    std::string b = send(R"({"type":"oauth1","consumerKey":"ck"})");
    EXPECT_GT(nonce_of(a).size(), 20u) << a;
    EXPECT_NE(nonce_of(a), nonce_of(b));
    EXPECT_NE(a.find("oauth_timestamp=\"1"), std::string::npos) << a;
}

TEST_F(AuthTest, NothingAppliedForOtherShapes) {
    const char *auths[] = {
        R"("bearer")",           "[1]",
        "null",                  "{}",
        R"({"token":"t"})",      R"({"type":5,"token":"t"})",
        R"({"type":"","token":"t"})", R"({"type":"NoAuth","token":"t"})",
        // A bearer or OAuth 2 without a token sends nothing, as Postman does.
        R"({"type":"oauth2"})",  R"({"type":"oauth2","accessToken":"","addTokenTo":"queryParams"})",
        R"({"type":"bearer"})",  R"({"type":"bearer","token":""})",
        R"({"type":"bearer","token":42})",
    };
    for (const char *auth : auths) {
        std::string wire = send(auth);
        EXPECT_EQ(wire.find("Authorization"), std::string::npos) << auth;
        EXPECT_EQ(wire.find("access_token"), std::string::npos) << auth;
        EXPECT_EQ(wire.find("X-Api-Key"), std::string::npos) << auth;
    }
}

TEST_F(AuthTest, RefusedKindsSendNothing) {
    struct Case {
        const char *auth, *message;
    } cases[] = {
        {R"({"type":"api_key","value":"v"})", "api_request: unsupported auth type 'api_key'"},
        {R"({"type":"hawk","authKey":"k"})", "api_request: unsupported auth type 'hawk'"},
        {R"({"type":"x\ny"})", "api_request: unsupported auth type 'x?y'"},
        {R"({"type":"oauth1","signatureMethod":"RSA-SHA1","consumerSecret":"s"})",
         "api_request: unsupported OAuth 1.0 signature method 'RSA-SHA1'"},
        // Text that libcurl puts into the Authorization line as it is.
        {R"({"type":"digest","username":"u\r\nX-Injected: 1","password":"p"})",
         "api_request: invalid header 'Authorization': not a valid name or value"},
        {R"({"type":"awsv4","accessKey":"a\r\nX-Injected: 1","secretKey":"s"})",
         "api_request: invalid header 'Authorization': not a valid name or value"},
        {R"({"type":"awsv4","accessKey":"a","secretKey":"s","region":"r\n"})",
         "api_request: invalid header 'Authorization': not a valid name or value"},
    };
    for (const auto &c : cases) {
        std::string config = testsupport::request_object(server.url("/p"), std::string("\"auth\":") + c.auth);
        EXPECT_EQ(api_request(config.c_str()), 0) << c.auth;
        EXPECT_STREQ(api_last_error(), c.message);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AuthTest, SecretsStayOutOfMessages) {
    // Each request fails after authentication was applied; no message shows
    // a credential.
    testsupport::BoundPort refused_port;
    std::string refused = refused_port.url("/p");
    const char *auths[] = {
        R"({"type":"bearer","token":"S3CRET"})",
        R"({"type":"basic","username":"u","password":"S3CRET"})",
        R"({"type":"digest","username":"u","password":"S3CRET"})",
        R"({"type":"ntlm","username":"u","password":"S3CRET"})",
        R"({"type":"oauth2","accessToken":"S3CRET","addTokenTo":"queryParams"})",
        R"({"type":"awsv4","accessKey":"a","secretKey":"S3CRET","sessionToken":"S3CRET"})",
        R"({"type":"oauth1","consumerSecret":"S3CRET","tokenSecret":"S3CRET"})",
        R"({"type":"apikey","value":"S3CRET","in":"query"})",
    };
    for (const char *auth : auths) {
        std::string config = testsupport::request_object(refused, std::string("\"auth\":") + auth);
        EXPECT_EQ(api_request(config.c_str()), 0);
        EXPECT_EQ(std::string(api_last_error()).find("S3CRET"), std::string::npos) << api_last_error();
        EXPECT_EQ(std::string(api_response_headers_json()).find("S3CRET"), std::string::npos);
    }
}

TEST_F(AuthTest, AuthLineComesLastAndDoesNotReplaceUserHeader) {
    std::string wire = send(R"({"type":"bearer","token":"t"})", "/p",
                            R"(,"headers":{"Authorization":"Mine"},"body_type":"json","method":"POST","body":"{}")");
    size_t user = wire.find("\r\nAuthorization: Mine\r\n");
    size_t implicit = wire.find("\r\nContent-Type: application/json\r\n");
    size_t bearer = wire.find("\r\nAuthorization: Bearer t\r\n");
    ASSERT_NE(user, std::string::npos) << wire;
    ASSERT_NE(implicit, std::string::npos) << wire;
    ASSERT_NE(bearer, std::string::npos) << wire;
    EXPECT_LT(user, implicit);
    EXPECT_LT(implicit, bearer);
}

TEST_F(AuthTest, LongCredentialsAreSentWhole) {
    std::string token(5000, 't');
    for (int i = 0; i < 1000; ++i) token += "\xe2\x82\xac";
    struct Case {
        std::string auth, line;
    } cases[] = {
        {R"({"type":"bearer","token":")" + token + "\"}", "Authorization: Bearer " + token},
        {R"({"type":"apikey","value":")" + token + "\"}", "X-Api-Key: " + token},
        {R"({"type":"oauth2","accessToken":")" + token + "\"}", "Authorization: Bearer " + token},
        // From a variable longer than api_env_get's 8191 bytes.
        {R"({"type":"bearer","token":"{{long}}"})", "Authorization: Bearer " + token},
    };
    ASSERT_EQ(api_env_set("long", token.c_str()), 1);
    for (const auto &c : cases) {
        std::string wire = send(c.auth);
        EXPECT_NE(wire.find("\r\n" + c.line + "\r\n"), std::string::npos) << c.line.substr(0, 30);
    }
}

TEST_F(AuthTest, DigestExchangeWithACheckingServer) {
    HttpServer digest;
    ASSERT_EQ(api_env_set("pw", "Circle of Life"), 1);
    struct Case {
        const char *auth;
        int status;
        const char *body;
    } cases[] = {
        {R"({"type":"digest","username":"Mufasa","password":"{{pw}}"})", 200, "welcome"},
        {R"({"type":"Digest","user":"Mufasa","pass":"Circle of Life"})", 200, "welcome"},
        {R"({"type":"digest","username":"Mufasa","password":"wrong"})", 401, "denied"},
        {R"({"type":"noauth","username":"Mufasa","password":"Circle of Life"})", 401, "denied"},
    };
    for (const auto &c : cases) {
        std::string config = testsupport::request_object(digest.url("/digest?x=1"), std::string("\"auth\":") + c.auth);
        ASSERT_EQ(api_request(config.c_str()), 1) << api_last_error();
        EXPECT_EQ(api_response_status(), c.status) << c.auth;
        EXPECT_STREQ(api_response_body(), c.body) << c.auth;
    }
}

}  // namespace
