// Small OpenSSL helpers for making test keys and certificates, shared by the kit's per-run TLS
// material and the stand-ins that need certificates of their own.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testing_http::x509 {

template <typename T, void (*F)(T *)> struct Deleter {
    void operator()(T *p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

struct CertificateSpec {
    std::string organization;
    std::string commonName;
    long serial = 1;
    time_t notBefore = 0;
    time_t notAfter = 0;
    // Added after the key identifiers, in order: (NID, OpenSSL configuration value).
    std::vector<std::pair<int, std::string>> extensions;
};

// Throws std::runtime_error on any OpenSSL failure.
KeyPtr makeRSAKey(int bits = 2048);
// Signed with SHA-256 by `issuerKey`; self-signed when `issuer` is null.
CertPtr makeCertificate(EVP_PKEY *key, const CertificateSpec &spec, X509 *issuer, EVP_PKEY *issuerKey);

std::string pem(X509 *cert);
std::string pem(EVP_PKEY *privateKey); // PKCS#8
std::string der(X509 *cert);

} // namespace testing_http::x509
