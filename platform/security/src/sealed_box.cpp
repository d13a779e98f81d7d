// AES-256-GCM through the layer's OpenSSL context.
#include "sealed_box.h"

#include "openssl_context.h"

#include <openssl/crypto.h>

namespace platform::security::detail {

namespace {

bool begin(EVP_CIPHER_CTX *ctx, EVP_CIPHER *cipher, int encrypt, std::span<const uint8_t> key,
           std::span<const uint8_t> nonce, std::span<const uint8_t> header) {
    int ignored = 0;
    return key.size() == kSealKeySize && nonce.size() == kSealNonceSize &&
           EVP_CipherInit_ex2(ctx, cipher, key.data(), nonce.data(), encrypt, nullptr) == 1 &&
           EVP_CipherUpdate(ctx, nullptr, &ignored, header.data(), static_cast<int>(header.size())) == 1;
}

} // namespace

std::optional<Data> seal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                         std::span<const uint8_t> header, std::span<const uint8_t> plaintext) {
    CipherPtr cipher = fetchCipher("AES-256-GCM");
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx || !begin(ctx.get(), cipher.get(), 1, key, nonce, header))
        return std::nullopt;
    Data out(plaintext.size() + kSealTagSize);
    int produced = 0;
    int finalBytes = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &produced, plaintext.data(),
                         static_cast<int>(plaintext.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + produced, &finalBytes) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kSealTagSize),
                            out.data() + plaintext.size()) != 1)
        return std::nullopt;
    return out;
}

std::optional<Data> open(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                         std::span<const uint8_t> header, std::span<const uint8_t> sealed) {
    if (sealed.size() < kSealTagSize)
        return std::nullopt;
    const size_t length = sealed.size() - kSealTagSize;
    CipherPtr cipher = fetchCipher("AES-256-GCM");
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx || !begin(ctx.get(), cipher.get(), 0, key, nonce, header))
        return std::nullopt;
    Data out(length);
    int produced = 0;
    int finalBytes = 0;
    Data tag(sealed.begin() + static_cast<std::ptrdiff_t>(length), sealed.end());
    if (EVP_CipherUpdate(ctx.get(), out.data(), &produced, sealed.data(), static_cast<int>(length)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kSealTagSize), tag.data()) !=
            1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + produced, &finalBytes) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        return std::nullopt;
    }
    return out;
}

} // namespace platform::security::detail
