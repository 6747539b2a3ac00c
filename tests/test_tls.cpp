// TLS with a private CA made at test time: the CA file and directory of the
// request object, client certificates for mutual TLS, and the messages that
// say which TLS check failed.
#include <string>

#include "apiclient.h"
#include "servers.h"
#include "tls_cert.h"
#include "util.h"

using testsupport::HttpServer;
using testsupport::LibraryTest;
using testsupport::TempDir;
using testsupport::TestCa;

namespace {

// Runs api_request against local HTTPS servers whose certificates come from a test CA, and checks
// both the result and the exact error text. SetUp starts the library and writes the CA
// certificate, the client certificate and the client key into a temporary directory. Each test
// then joins JSON members naming those files and passes them to request, which adds them to the
// server's /json URL.
class TlsTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(api_init(nullptr), 1);
        testsupport::write_text(dir.file("ca.pem"), TestCa::cert_pem(ca.ca().cert));
        testsupport::write_text(dir.file("client.pem"), TestCa::cert_pem(ca.client().cert));
        // The same key is stored twice, here under a passphrase and in plain.key without one, so
        // one certificate can be tested with both forms.
        testsupport::write_text(dir.file("client.key"), TestCa::key_pem(ca.client().key, "k3y pass"));
        testsupport::write_text(dir.file("plain.key"), TestCa::key_pem(ca.client().key));
    }
    // The rest argument is raw JSON members joined by commas, without braces; an empty string adds
    // none.
    int request(const HttpServer &server, const std::string &rest) {
        std::string config = testsupport::request_object(server.url("/json"), rest);
        return api_request(config.c_str());
    }
    // The path goes in without JSON escaping and the file need not exist, which the missing.pem
    // case relies on.
    std::string member(const char *key, const std::string &name) {
        return std::string("\"") + key + "\":\"" + dir.file(name) + "\"";
    }
    TestCa ca;
    TempDir dir;
};

// "api_request: curl error (<code>): <description>: <libcurl's error buffer>"
void expect_tls_message(int code, const char *description, const std::string &detail) {
    EXPECT_EQ(std::string(api_last_error()),
              "api_request: curl error (" + std::to_string(code) + "): " + description + ": " + detail);
}

TEST_F(TlsTest, PrivateCaFileOrDirectory) {
    HttpServer server(ca.server().cert, ca.server().key);
    // With no CA named, verification must fail; this shows that the later successes come from
    // ca_file and ca_path.
    EXPECT_EQ(request(server, ""), 0);
    expect_tls_message(60, "SSL peer certificate or SSH remote key was not OK",
                       "SSL certificate problem: unable to get local issuer certificate");
    ASSERT_EQ(request(server, member("ca_file", "ca.pem")), 1) << api_last_error();
    EXPECT_EQ(api_response_status(), 200);

    TempDir ca_dir;
    // OpenSSL finds a CA in a directory by a file name derived from the subject's hash, so a name
    // like ca.pem would not be found.
    testsupport::write_text(ca_dir.file(TestCa::hashed_name(ca.ca().cert)), TestCa::cert_pem(ca.ca().cert));
    std::string ca_path = "\"ca_path\":\"" + ca_dir.path() + "\"";
    ASSERT_EQ(request(server, ca_path), 1) << api_last_error();

    // A CA file that cannot be read.
    EXPECT_EQ(request(server, member("ca_file", "missing.pem")), 0);
    expect_tls_message(77, "Problem with the SSL CA cert (path? access rights?)",
                       "error setting certificate file: " + dir.file("missing.pem"));
}

TEST_F(TlsTest, ClientCertificateForMutualTls) {
    HttpServer server(ca.server().cert, ca.server().key, ca.ca().cert);
    std::string trust = member("ca_file", "ca.pem");
    // Without a client certificate the server ends the connection: in the
    // handshake, or (TLS 1.3) while the request is sent or the answer read.
    EXPECT_EQ(request(server, trust), 0);
    std::string e = api_last_error();
    // Calling rfind with position 0 tests for a prefix; the text after the code is left open
    // because it depends on where the connection broke.
    EXPECT_TRUE(e.rfind("api_request: curl error (35): ", 0) == 0 || e.rfind("api_request: curl error (55): ", 0) == 0 ||
                e.rfind("api_request: curl error (56): ", 0) == 0)
        << e;

    std::string with_cert = trust + "," + member("client_cert", "client.pem") + ",";
    ASSERT_EQ(request(server, with_cert + member("client_key", "client.key") + ",\"client_key_password\":\"k3y pass\""), 1)
        << api_last_error();
    EXPECT_EQ(api_response_status(), 200);
    ASSERT_EQ(request(server, with_cert + member("client_key", "plain.key")), 1) << api_last_error();

    // The wrong passphrase fails while the local key is loaded, hence code 58 and not a handshake
    // error.
    EXPECT_EQ(request(server, with_cert + member("client_key", "client.key") + ",\"client_key_password\":\"wrong\""), 0);
    expect_tls_message(58, "Problem with the local SSL certificate",
                       "unable to set private key file: '" + dir.file("client.key") + "' type PEM");
}

TEST_F(TlsTest, OtherFailuresKeepTheirMessage) {
    testsupport::BoundPort refused;
    std::string config = testsupport::request_object("https://127.0.0.1:" + std::to_string(refused.port()) + "/");
    EXPECT_EQ(api_request(config.c_str()), 0);
    // Compared directly because this message ends after the description, while expect_tls_message
    // always appends a colon and a detail.
    EXPECT_STREQ(api_last_error(), "api_request: curl error (7): Couldn't connect to server");
}

}  // namespace
