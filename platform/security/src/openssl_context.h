// The OpenSSL 3 library context of this layer: its own context, with the default and legacy providers
// loaded at first use; and small owning handles for OpenSSL objects.
//
// Invariants: the context is created once and lives for the process. A missing legacy provider is
// logged once; later calls just see legacyProviderAvailable() false.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace platform::security::detail {

OSSL_LIB_CTX *libraryContext();
bool legacyProviderAvailable();

struct EvpPkeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct EvpPkeyCtxFree {
    void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
};
struct EvpCipherCtxFree {
    void operator()(EVP_CIPHER_CTX *p) const { EVP_CIPHER_CTX_free(p); }
};
struct EvpCipherFree {
    void operator()(EVP_CIPHER *p) const { EVP_CIPHER_free(p); }
};
struct EvpMdCtxFree {
    void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
};
struct X509Free {
    void operator()(X509 *p) const { X509_free(p); }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, EvpCipherCtxFree>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, EvpCipherFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// A fetched cipher of the layer's context, or none.
CipherPtr fetchCipher(const char *name);

} // namespace platform::security::detail
