// RSA keys and PKCS#1 v1.5 operations through the layer's OpenSSL context.
#include <security/key.h>

#include "hooks.h"
#include "key_impl.h"

#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <optional>
#include <string>

namespace platform::security {

namespace {

// PKCS#1 v1.5 encryption padding takes 11 bytes of the block.
constexpr size_t kPKCS1Overhead = 11;

// Builds RSA keys from encoded bytes and uses them to encrypt, decrypt, sign and verify. The three
// public constructors decode with this function and pass the result to makeRSAKey, which takes
// ownership and wraps it in an immutable shared Key. Each operation makes its own OpenSSL context
// from that key, so no operation state is kept between calls. Encryption, decryption and signing
// first ask for an injected failure and report errors as statuses, while verification answers with
// a plain bool.
EVP_PKEY *decodeKey(const char *format, const char *structure, int selection, Bytes bytes) {
    EVP_PKEY *pkey = nullptr;
    OSSL_DECODER_CTX *dctx = OSSL_DECODER_CTX_new_for_pkey(&pkey, format, structure, "RSA", selection,
                                                           detail::libraryContext(), nullptr);
    if (!dctx)
        return nullptr;
    const unsigned char *data = bytes.data();
    size_t length = bytes.size();
    if (OSSL_DECODER_from_data(dctx, &data, &length) != 1) {
        // A failed decode may still have left a key behind, so it is freed and the caller sees
        // null; freeing a null key does nothing.
        EVP_PKEY_free(pkey);
        pkey = nullptr;
    }
    OSSL_DECODER_CTX_free(dctx);
    return pkey;
}

// A test may make the next cipher calls fail; RSA operations count as cipher calls.
std::optional<Error> injectedFailure() {
    SecurityStatus status = kStatusSuccess;
    if (detail::takeCipherFailure(&status))
        return statusError(status);
    return std::nullopt;
}

detail::PkeyCtxPtr operationContext(const Key &key) {
    return detail::PkeyCtxPtr(
        EVP_PKEY_CTX_new_from_pkey(detail::libraryContext(), key.impl().pkey.get(), nullptr));
}

} // namespace

// Takes ownership of pkey at once, so it is freed on the refusing path as well. A null key from a
// failed decode is accepted here and gives null, which lets the constructors pass the result on
// unchecked. isPrivate is recorded as the caller states it.
KeyRef makeRSAKey(EVP_PKEY *pkey, bool isPrivate) {
    detail::PkeyPtr owned(pkey);
    if (!owned || !EVP_PKEY_is_a(owned.get(), "RSA"))
        return nullptr;
    auto impl = std::make_shared<Key::Impl>();
    impl->pkey = std::move(owned);
    impl->isPrivate = isPrivate;
    return std::make_shared<const Key>(std::move(impl));
}

KeyRef Key::publicKeyFromSubjectPublicKeyInfo(Bytes der) {
    if (der.empty())
        return nullptr;
    return makeRSAKey(decodeKey("DER", "SubjectPublicKeyInfo", EVP_PKEY_PUBLIC_KEY, der), false);
}

KeyRef Key::privateKeyFromPEM(std::string_view pem) {
    if (pem.empty())
        return nullptr;
    // With no structure named, the decoder accepts the private key layouts it knows, such as
    // PKCS#1 and PKCS#8.
    return makeRSAKey(decodeKey("PEM", nullptr, EVP_PKEY_KEYPAIR, bytesOf(pem)), true);
}

KeyRef Key::privateKeyFromDER(Bytes der) {
    if (der.empty())
        return nullptr;
    return makeRSAKey(decodeKey("DER", nullptr, EVP_PKEY_KEYPAIR, der), true);
}

bool Key::isPrivate() const { return impl_->isPrivate; }

// The modulus length in bytes, 256 for a 2048-bit key. It bounds the input of encryption and
// decryption and sizes their output buffers.
size_t Key::blockSize() const { return static_cast<size_t>(EVP_PKEY_get_size(impl_->pkey.get())); }

Data Key::subjectPublicKeyInfo() const {
    unsigned char *der = nullptr;
    // OpenSSL allocates the buffer because der is null, so it is copied and released with
    // OPENSSL_free.
    int length = i2d_PUBKEY(impl_->pkey.get(), &der);
    if (length <= 0)
        return {};
    Data out(der, der + length);
    OPENSSL_free(der);
    return out;
}

Result<Data> rsaEncrypt(const Key &publicKey, Bytes plaintext) {
    if (auto failure = injectedFailure())
        return *failure;
    // The padding overhead comes off the block: a 2048-bit key has 256-byte blocks and takes at
    // most 245 bytes of plaintext. Longer data is refused, not split.
    if (plaintext.empty() || plaintext.size() > publicKey.blockSize() - kPKCS1Overhead)
        return statusError(kStatusCipherParameterError);
    auto ctx = operationContext(publicKey);
    // The padding can be set only after the init call, which selects the operation it applies to.
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return statusError(kStatusCipherUnimplemented);
    Data out(publicKey.blockSize());
    size_t length = out.size();
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &length, plaintext.data(), plaintext.size()) != 1)
        return statusError(kStatusCipherParameterError);
    out.resize(length);
    return out;
}

Result<Data> rsaDecrypt(const Key &privateKey, Bytes ciphertext) {
    if (auto failure = injectedFailure())
        return *failure;
    // A public key is turned away here, before OpenSSL is involved, and so is input longer than
    // one block.
    if (!privateKey.isPrivate() || ciphertext.empty() || ciphertext.size() > privateKey.blockSize())
        return statusError(kStatusCipherParameterError);
    auto ctx = operationContext(privateKey);
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return statusError(kStatusCipherUnimplemented);
    // The plaintext length is not known in advance, so a whole block is reserved and cut down to
    // the length OpenSSL reports.
    Data out(privateKey.blockSize());
    size_t length = out.size();
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &length, ciphertext.data(), ciphertext.size()) != 1)
        return statusError(kStatusCipherDecodeError);
    out.resize(length);
    return out;
}

Result<Data> rsaSignSHA256(const Key &privateKey, Bytes message) {
    if (auto failure = injectedFailure())
        return *failure;
    if (!privateKey.isPrivate())
        return statusError(kStatusCipherParameterError);
    detail::MdCtxPtr md(EVP_MD_CTX_new());
    // The message is hashed with SHA-256 as part of signing, so callers pass the message itself
    // and not its digest. No padding is set, which leaves the RSA default of PKCS#1 v1.5.
    if (!md || EVP_DigestSignInit_ex(md.get(), nullptr, "SHA256", detail::libraryContext(), nullptr,
                                     privateKey.impl().pkey.get(), nullptr) != 1)
        return statusError(kStatusCipherUnimplemented);
    Data out(privateKey.blockSize());
    size_t length = out.size();
    if (EVP_DigestSign(md.get(), out.data(), &length, message.data(), message.size()) != 1)
        return statusError(kStatusCipherParameterError);
    out.resize(length);
    return out;
}

// Any failure, whether in the setup or in the signature, gives false. Injected cipher failures are
// not consulted here.
bool rsaVerifySHA256(const Key &publicKey, Bytes message, Bytes signature) {
    detail::MdCtxPtr md(EVP_MD_CTX_new());
    if (!md || EVP_DigestVerifyInit_ex(md.get(), nullptr, "SHA256", detail::libraryContext(), nullptr,
                                       publicKey.impl().pkey.get(), nullptr) != 1)
        return false;
    // Compared with 1 because OpenSSL may return a negative number for an error, which would count
    // as true if converted to bool.
    return EVP_DigestVerify(md.get(), signature.data(), signature.size(), message.data(), message.size()) ==
           1;
}

Result<Data> rsaSignRaw(const Key &, Bytes) { return statusError(kStatusCipherUnimplemented); }

} // namespace platform::security
