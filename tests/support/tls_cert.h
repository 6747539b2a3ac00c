// A self-signed certificate for 127.0.0.1, made in memory at test time.
#ifndef TESTSUPPORT_TLS_CERT_H
#define TESTSUPPORT_TLS_CERT_H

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

}  // namespace testsupport

#endif
