// PKCS#1 v1.5 signing of caller-formed data: the padding is applied, no digest is added.
#include <security/key.h>

#include "key_impl.h"

#include <openssl/rsa.h>

namespace platform::security {

namespace {

// PKCS#1 v1.5 type 1 padding spends at least 11 bytes of the block: 00 01, eight or more FF bytes
// and a closing 00. A 256-byte block so carries at most 245 bytes of message.
constexpr size_t kPKCS1Overhead = 11;

detail::PkeyCtxPtr contextFor(const Key &key) {
    return detail::PkeyCtxPtr(
        EVP_PKEY_CTX_new_from_pkey(detail::libraryContext(), key.impl().pkey.get(), nullptr));
}

} // namespace

// Signs the bytes as given, with no digest set on the context, so a caller that wants a digest
// signature passes the finished digest structure. Setup failures answer
// kStatusCipherUnimplemented, a refused signing kStatusCipherParameterError.
Result<Data> rsaSignPKCS1(const Key &privateKey, Bytes message) {
    if (!privateKey.isPrivate() || message.empty() ||
        message.size() > privateKey.blockSize() - kPKCS1Overhead)
        return statusError(kStatusCipherParameterError);
    auto ctx = contextFor(privateKey);
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return statusError(kStatusCipherUnimplemented);
    Data out(privateKey.blockSize());
    size_t length = out.size();
    if (EVP_PKEY_sign(ctx.get(), out.data(), &length, message.data(), message.size()) != 1)
        return statusError(kStatusCipherParameterError);
    out.resize(length);
    return out;
}

// The inverse of rsaSignPKCS1: it strips the padding and hands back the signed bytes. It compares
// nothing, so the caller must check the result against the message it expects.
Result<Data> rsaRecoverPKCS1(const Key &publicKey, Bytes signature) {
    if (signature.empty() || signature.size() > publicKey.blockSize())
        return statusError(kStatusCipherParameterError);
    auto ctx = contextFor(publicKey);
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return statusError(kStatusCipherUnimplemented);
    Data out(publicKey.blockSize());
    size_t length = out.size();
    if (EVP_PKEY_verify_recover(ctx.get(), out.data(), &length, signature.data(), signature.size()) != 1)
        return statusError(kStatusCipherDecodeError);
    // The recovered message is shorter than the block by the padding, so the buffer is cut to the
    // length OpenSSL reported.
    out.resize(length);
    return out;
}

} // namespace platform::security
