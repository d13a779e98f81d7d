// Test keys and certificates on OpenSSL: RSA keys, X.509 v3 with subject and authority key
// identifiers, SHA-256 signatures.
#include <testing/http/x509.h>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace testing_http::x509 {
namespace {

using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Throws on failure; the smart pointers in the callers then release what they hold.
void check(bool ok, const char *what) {
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

// The context supplies the certificates from which values such as "hash" and "keyid" are computed.
// X509_add_ext stores a copy, so the local extension is freed here.
void addExtension(X509 *cert, X509 *issuer, int nid, const std::string &value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// The BIO owns the memory behind data, so the text is copied out before the caller's BioPtr frees
// it.
std::string bioText(BIO *bio) {
    char *data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(n));
}

} // namespace

KeyPtr makeRSAKey(int bits) {
    KeyPtr key(EVP_RSA_gen(static_cast<unsigned>(bits)));
    check(key != nullptr, "key generation");
    return key;
}

CertPtr makeCertificate(EVP_PKEY *key, const CertificateSpec &spec, X509 *issuer, EVP_PKEY *issuerKey) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "certificate");
    // The version field counts from zero: 2 means v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), spec.serial);
    time_t notBefore = spec.notBefore, notAfter = spec.notAfter;
    X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0, &notBefore);
    X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, 0, &notAfter);
    // Must come before the extensions, since the subject key identifier is a hash of this key.
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(spec.organization.c_str()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(spec.commonName.c_str()), -1, -1, 0);
    // Copies the name, so the subject has to be complete by now. Without an issuer the certificate
    // names itself.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509 *signer = issuer ? issuer : cert.get();
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // The identifier is taken from the issuer's own subject key identifier; "always" makes a
    // missing one an error.
    if (issuer)
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    for (const auto &[nid, value] : spec.extensions)
        addExtension(cert.get(), signer, nid, value);
    // Signing comes last because the signature covers all the fields above. With no issuer,
    // issuerKey must be the private half of key for the certificate to verify as self-signed.
    check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signing");
    return cert;
}

std::string pem(X509 *cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
    return bioText(bio.get());
}

// With no cipher given, the private key is written unencrypted.
std::string pem(EVP_PKEY *privateKey) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), privateKey, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key PEM");
    return bioText(bio.get());
}

std::string der(X509 *cert) {
    unsigned char *bytes = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, hence the OPENSSL_free after
    // copying.
    int n = i2d_X509(cert, &bytes);
    check(n > 0, "certificate DER");
    std::string out(reinterpret_cast<char *>(bytes), static_cast<size_t>(n));
    OPENSSL_free(bytes);
    return out;
}

} // namespace testing_http::x509
