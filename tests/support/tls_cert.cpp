// Certificates made at test time: self-signed, or signed by a test CA.
#include "tls_cert.h"

#include <cstdio>
#include <stdexcept>

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace testsupport {
namespace {

// Must run before sign(), because the signature covers the extensions. For a self-signed
// certificate the issuer is the certificate itself.
void add_ext(X509 *cert, X509 *issuer, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("X509V3_EXT_conf_nid failed");
    // -1 appends at the end. The certificate stores a copy, so the extension is freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for a new key, named cn, signed by issuer (itself when
// issuer is nullptr).
TlsCert make_cert(const char *cn, long serial, const TlsCert *issuer) {
    // The result is not signed yet: callers add their extensions first and then call sign().
    TlsCert out;
    out.key = EVP_EC_gen("P-256");
    if (!out.key) throw std::runtime_error("EVP_EC_gen failed");
    out.cert = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(out.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial);
    // Starting a minute in the past tolerates small clock differences; the end is 86400 seconds,
    // one day, from now.
    X509_gmtime_adj(X509_getm_notBefore(out.cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(out.cert), 86400);
    X509_set_pubkey(out.cert, out.key);
    X509_NAME *name = X509_get_subject_name(out.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    X509_set_issuer_name(out.cert, issuer ? X509_get_subject_name(issuer->cert) : name);
    return out;
}

void sign(TlsCert &cert, const TlsCert &issuer) {
    if (!X509_sign(cert.cert, issuer.key, EVP_sha256())) throw std::runtime_error("X509_sign failed");
}

void free_cert(TlsCert &c) {
    X509_free(c.cert);
    EVP_PKEY_free(c.key);
    // Clearing the pointers makes a second call harmless, as both free functions accept null.
    c = TlsCert{};
}

std::string bio_text(BIO *bio) {
    char *data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO, so it is copied before the BIO is freed. Callers hand over the
    // BIO and must not use it again.
    std::string out(data, static_cast<size_t>(len));
    BIO_free(bio);
    return out;
}

}  // namespace

TlsCert make_self_signed_cert() {
    TlsCert out = make_cert("127.0.0.1", 1, nullptr);
    // A client that connects by address checks it against IP entries in this extension.
    add_ext(out.cert, out.cert, NID_subject_alt_name, "IP:127.0.0.1");
    sign(out, out);
    return out;
}

TestCa::TestCa() {
    ca_ = make_cert("apiclient test CA", 1, nullptr);
    // Verifiers accept a certificate as an issuer only when it is marked as a CA.
    add_ext(ca_.cert, ca_.cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(ca_.cert, ca_.cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    sign(ca_, ca_);
    // The CA has to exist first, since its subject becomes the issuer name here and its key signs.
    // Serial numbers differ because one issuer must not reuse them.
    server_ = make_cert("127.0.0.1", 2, &ca_);
    add_ext(server_.cert, ca_.cert, NID_subject_alt_name, "IP:127.0.0.1");
    add_ext(server_.cert, ca_.cert, NID_ext_key_usage, "serverAuth");
    sign(server_, ca_);
    client_ = make_cert("apiclient test client", 3, &ca_);
    add_ext(client_.cert, ca_.cert, NID_ext_key_usage, "clientAuth");
    sign(client_, ca_);
    other_client_ = make_cert("apiclient other client", 4, &ca_);
    add_ext(other_client_.cert, ca_.cert, NID_ext_key_usage, "clientAuth");
    sign(other_client_, ca_);
}

TestCa::~TestCa() {
    free_cert(ca_);
    free_cert(server_);
    free_cert(client_);
    free_cert(other_client_);
}

std::string TestCa::cert_pem(X509 *cert) {
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    return bio_text(bio);
}

std::string TestCa::key_pem(EVP_PKEY *key, const char *password) {
    BIO *bio = BIO_new(BIO_s_mem());
    const EVP_CIPHER *cipher = password ? EVP_aes_256_cbc() : nullptr;
    // With no key bytes and no callback, OpenSSL takes the last argument as a null-terminated
    // passphrase; a null cipher writes the key unencrypted.
    PEM_write_bio_PrivateKey(bio, key, cipher, nullptr, 0, nullptr, const_cast<char *>(password));
    return bio_text(bio);
}

std::string TestCa::hashed_name(X509 *cert) {
    char name[32];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
    return name;
}

}  // namespace testsupport
