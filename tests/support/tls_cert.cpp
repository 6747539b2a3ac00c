#include "tls_cert.h"

#include <stdexcept>

#include <openssl/ec.h>
#include <openssl/x509v3.h>

namespace testsupport {

TlsCert make_self_signed_cert() {
    TlsCert out;
    out.key = EVP_EC_gen("P-256");
    if (!out.key) throw std::runtime_error("EVP_EC_gen failed");
    out.cert = X509_new();
    X509_set_version(out.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(out.cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(out.cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(out.cert), 86400);
    X509_set_pubkey(out.cert, out.key);
    X509_NAME *name = X509_get_subject_name(out.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(out.cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, out.cert, out.cert, nullptr, nullptr, 0);
    X509_EXTENSION *san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    if (san) {
        X509_add_ext(out.cert, san, -1);
        X509_EXTENSION_free(san);
    }
    if (!X509_sign(out.cert, out.key, EVP_sha256())) throw std::runtime_error("X509_sign failed");
    return out;
}

}  // namespace testsupport
