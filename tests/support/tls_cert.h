// Certificates for 127.0.0.1, made in memory at test time: a self-signed
// one, or a private CA and the server and client certificates it signs.
#ifndef TESTSUPPORT_TLS_CERT_H
#define TESTSUPPORT_TLS_CERT_H

#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace testsupport {

struct TlsCert {
    X509 *cert = nullptr;
    EVP_PKEY *key = nullptr;
};

// Makes a new key and certificate (CN and subjectAltName 127.0.0.1, valid for
// a day). The caller owns both (X509_free, EVP_PKEY_free).
TlsCert make_self_signed_cert();

// A CA, and the certificates it signs, owned by the object. The server
// certificate names 127.0.0.1 (CN and subjectAltName); the client ones are
// for TLS client authentication ("apiclient test client" and "apiclient
// other client", to tell which one a request presented).
class TestCa {
public:
    TestCa();
    ~TestCa();
    TestCa(const TestCa &) = delete;
    TestCa &operator=(const TestCa &) = delete;

    const TlsCert &ca() const { return ca_; }
    const TlsCert &server() const { return server_; }
    const TlsCert &client() const { return client_; }
    const TlsCert &other_client() const { return other_client_; }

    // PEM texts; a key is encrypted (AES-256-CBC) when password is given.
    static std::string cert_pem(X509 *cert);
    static std::string key_pem(EVP_PKEY *key, const char *password = nullptr);
    // The file name OpenSSL looks for in a CA directory: "<hash>.0".
    static std::string hashed_name(X509 *cert);

private:
    TlsCert ca_, server_, client_, other_client_;
};

}  // namespace testsupport

#endif
