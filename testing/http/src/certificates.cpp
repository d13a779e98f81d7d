// Makes the kit's CA and leaf with OpenSSL: RSA 2048 keys (what the platform's trust reads),
// SHA-256 signatures.
#include <testing/http/certificates.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <stdexcept>

namespace testing_http {
namespace {

template <typename T, void (*F)(T *)> struct Deleter {
    void operator()(T *p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char *what) {
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyPtr makeKey() {
    KeyPtr key(EVP_RSA_gen(2048));
    check(key != nullptr, "key generation");
    return key;
}

// Wall time of the platform clock as Unix time (Date counts from 2001).
time_t unixNow() { return static_cast<time_t>(platform::Clock::now().unixSeconds()); }

void addExtension(X509 *cert, X509 *issuer, int nid, const std::string &value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr makeCert(EVP_PKEY *key, const std::string &commonName, X509 *issuer, EVP_PKEY *issuerKey, long serial,
                 time_t notBefore, time_t notAfter) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0, &notBefore);
    X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, 0, &notAfter);
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("testing-http"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509 *signer = issuer ? issuer : cert.get();
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer)
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signing");
    return cert;
}

std::string pem(X509 *cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char *data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

std::string pem(EVP_PKEY *key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

} // namespace

TestCertificates TestCertificates::make(const std::vector<std::string> &extraNames, platform::Duration validBefore,
                                        platform::Duration validAfter) {
    const time_t now = unixNow();
    const auto secs = [](platform::Duration d) {
        return static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    };
    KeyPtr caKey = makeKey();
    CertPtr ca = makeCert(caKey.get(), "testing-http CA", nullptr, caKey.get(), 1, now - 86400 * 2,
                          now + 86400 * 3650);
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "CA signing");

    KeyPtr leafKey = makeKey();
    CertPtr leaf = makeCert(leafKey.get(), "localhost", ca.get(), caKey.get(), 2, now - secs(validBefore),
                            now + secs(validAfter));
    std::string sans = "DNS:localhost,IP:127.0.0.1";
    for (const auto &n : extraNames)
        sans += ",DNS:" + n;
    addExtension(leaf.get(), ca.get(), NID_subject_alt_name, sans);
    addExtension(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    check(X509_sign(leaf.get(), caKey.get(), EVP_sha256()) > 0, "leaf signing");

    return {pem(ca.get()), pem(leaf.get()), pem(leafKey.get())};
}

} // namespace testing_http
