// RSA keys: public keys from SubjectPublicKeyInfo DER (or a certificate, see certificate.h), private
// keys from PEM or DER, PKCS#1 v1.5 encryption and decryption, and signatures over SHA-256.
//
// Invariants: a Key is immutable and shared; operations that fail answer an error in
// kStatusErrorDomain whose code is one of the cipher statuses of status.h.
#pragma once

#include <security/digest.h>
#include <security/status.h>

#include <foundation/result.h>

#include <memory>
#include <string_view>

namespace platform::security {

class Key {
public:
    struct Impl;
    explicit Key(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

    // None when the bytes are not an RSA key of that form.
    static std::shared_ptr<const Key> publicKeyFromSubjectPublicKeyInfo(Bytes der);
    static std::shared_ptr<const Key> privateKeyFromPEM(std::string_view pem);
    static std::shared_ptr<const Key> privateKeyFromDER(Bytes der);

    bool isPrivate() const;
    // The modulus length in bytes (256 for RSA-2048).
    size_t blockSize() const;
    // The public half as SubjectPublicKeyInfo DER.
    Data subjectPublicKeyInfo() const;

    const Impl &impl() const { return *impl_; }

private:
    std::shared_ptr<const Impl> impl_;
};

using KeyRef = std::shared_ptr<const Key>;

// PKCS#1 v1.5. Errors: -4300 for empty input, input longer than blockSize() - 11, or a public key where
// a private one is needed.
Result<Data> rsaEncrypt(const Key &publicKey, Bytes plaintext);
Result<Data> rsaDecrypt(const Key &privateKey, Bytes ciphertext);
// PKCS#1 v1.5 signatures over the SHA-256 digest of `message`.
Result<Data> rsaSignSHA256(const Key &privateKey, Bytes message);
bool rsaVerifySHA256(const Key &publicKey, Bytes message, Bytes signature);
// PKCS#1 v1.5 (type 1) signatures over `message` exactly as given, no digest added: at most
// blockSize() - 11 bytes (-4300 otherwise). rsaRecoverPKCS1 gives back the signed bytes, or -4304.
Result<Data> rsaSignPKCS1(const Key &privateKey, Bytes message);
Result<Data> rsaRecoverPKCS1(const Key &publicKey, Bytes signature);
// Raw (unpadded, undigested) signing is not offered: always -4305.
Result<Data> rsaSignRaw(const Key &privateKey, Bytes message);

} // namespace platform::security
