// One-call symmetric ciphers over EVP. A failed call never leaves partial plaintext or ciphertext
// behind: what it wrote into the caller's area is wiped.
#include <security/cipher.h>

#include "hooks.h"
#include "openssl_context.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform::security {

namespace {

// Runs a symmetric cipher in one call, for both the current and the legacy interface, which meet
// in run. The algorithm and mode are mapped to an OpenSSL name with its key and block sizes, and
// the arguments are checked against those before any cipher is fetched. The cipher is then set up
// in steps and the data processed, straight into the caller's area or, for padded decryption,
// through wiped scratch memory. The outcome carries a status and the number of bytes produced,
// which is zero on failure.
struct CipherChoice {
    const char *name = nullptr;
    size_t keySize = 0;   // 0: any length from 1 to 256 (RC4)
    size_t blockSize = 1; // 1: stream cipher
    bool legacy = false;
};

// The legacy flag marks ciphers that OpenSSL 3 keeps in its legacy provider, here DES and RC4;
// triple DES is in the default one. The ecb choice has no effect on RC4.
CipherChoice choose(legacy::Algorithm algorithm, bool ecb) {
    switch (algorithm) {
    case legacy::Algorithm::AES128:
        return {ecb ? "AES-128-ECB" : "AES-128-CBC", kAES128KeySize, kAESBlockSize, false};
    case legacy::Algorithm::DES:
        return {ecb ? "DES-ECB" : "DES-CBC", kDESKeySize, kDESBlockSize, true};
    case legacy::Algorithm::TripleDES:
        return {ecb ? "DES-EDE3-ECB" : "DES-EDE3-CBC", kTripleDESKeySize, kDESBlockSize, false};
    case legacy::Algorithm::RC4:
        break;
    }
    return {"RC4", 0, 1, true};
}

// Scratch bytes wiped before they are released: they may hold plaintext.
struct Scratch {
    std::vector<uint8_t> bytes;
    explicit Scratch(size_t n) : bytes(n) {}
    ~Scratch() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

CipherOutcome fail(SecurityStatus status) { return {status, 0}; }

CipherOutcome run(CipherOperation operation, legacy::Algorithm algorithm, unsigned options, Bytes key,
                  std::optional<Bytes> iv, Bytes input, std::span<uint8_t> output) {
    SecurityStatus injected = kStatusSuccess;
    // Taken before the arguments are looked at, so an injected failure is used up even by a call
    // that would have been refused.
    if (detail::takeCipherFailure(&injected))
        return fail(injected);

    const bool ecb = (options & legacy::kECBMode) != 0;
    const CipherChoice choice = choose(algorithm, ecb);
    const bool stream = choice.blockSize == 1;
    const bool padding = !stream && (options & legacy::kPKCS7Padding) != 0;

    // A key size of zero selects the range check in place of the exact one, so RC4 takes 1 to 256
    // bytes.
    if (choice.keySize ? key.size() != choice.keySize : (key.empty() || key.size() > 256))
        return fail(kStatusCipherParameterError);
    // For RC4 and ECB the IV is not used, so its length is not checked either.
    if (!stream && !ecb && iv && iv->size() != choice.blockSize)
        return fail(kStatusCipherParameterError);
    // Without padding the input must be whole blocks: 20 bytes are refused for AES. RC4 has a
    // block size of 1 and passes at any length. Padded decryption skips this check, and a broken
    // length shows up at the final step as a decode error.
    if (!padding && input.size() % choice.blockSize != 0)
        return fail(kStatusCipherParameterError);
    if (choice.legacy && !detail::legacyProviderAvailable())
        return fail(kStatusCipherUnimplemented);

    // Padded encryption needs room for the added padding. Padded decryption asks for the full
    // input length even though less comes out: 32 bytes of AES ciphertext need 32 bytes of room
    // for at most 31 of plaintext.
    const size_t needed = padding && operation == CipherOperation::Encrypt
                              ? cipherOutputCapacity(input.size(), choice.blockSize)
                              : input.size();
    if (output.size() < needed)
        return fail(kStatusCipherBufferTooSmall);

    detail::CipherPtr cipher = detail::fetchCipher(choice.name);
    detail::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx)
        return fail(kStatusCipherUnimplemented);

    std::vector<uint8_t> zeroIV(choice.blockSize, 0);
    // CBC without a given IV starts from a block of zeros; the other modes are passed a null
    // pointer.
    const uint8_t *ivBytes = stream || ecb ? nullptr : (iv ? iv->data() : zeroIV.data());
    const int encrypt = operation == CipherOperation::Encrypt ? 1 : 0;
    // The cipher is set first without a key, because the key length of a variable-length cipher
    // has to be changed before the key itself is read.
    if (EVP_CipherInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, encrypt, nullptr) != 1)
        return fail(kStatusCipherUnimplemented);
    if (choice.keySize == 0 && EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) != 1)
        return fail(kStatusCipherParameterError);
    if (EVP_CipherInit_ex2(ctx.get(), nullptr, key.data(), ivBytes, encrypt, nullptr) != 1)
        return fail(kStatusCipherParameterError);
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);

    // The final step of a padded decryption is where the padding is checked, so a failure there
    // points at the data or key rather than at the arguments.
    const SecurityStatus finalFailure = operation == CipherOperation::Decrypt && padding
                                            ? kStatusCipherDecodeError
                                            : kStatusCipherParameterError;
    int produced = 0;
    int finalBytes = 0;
    // Padded decryption may write a block beyond what it finally keeps, more than the caller's area
    // need hold: it goes through scratch bytes. Everything else is written in place, and the written
    // area is wiped again when the call fails.
    if (padding && operation == CipherOperation::Decrypt) {
        Scratch scratch(input.size() + choice.blockSize);
        if (EVP_CipherUpdate(ctx.get(), scratch.bytes.data(), &produced, input.data(),
                             static_cast<int>(input.size())) != 1)
            return fail(kStatusCipherParameterError);
        // The final bytes go directly after those from the update, and the two counts add up to
        // the plaintext length.
        if (EVP_CipherFinal_ex(ctx.get(), scratch.bytes.data() + produced, &finalBytes) != 1)
            return fail(finalFailure);
        const size_t total = static_cast<size_t>(produced) + static_cast<size_t>(finalBytes);
        if (total > output.size())
            return fail(kStatusCipherBufferTooSmall);
        std::copy_n(scratch.bytes.begin(), total, output.begin());
        return {kStatusSuccess, total};
    }
    // Covers the needed bytes, the most an in-place call writes, and leaves the rest of a larger
    // area untouched.
    auto wipe = [&] { OPENSSL_cleanse(output.data(), needed); };
    if (EVP_CipherUpdate(ctx.get(), output.data(), &produced, input.data(), static_cast<int>(input.size())) !=
        1) {
        wipe();
        return fail(kStatusCipherParameterError);
    }
    if (EVP_CipherFinal_ex(ctx.get(), output.data() + produced, &finalBytes) != 1) {
        wipe();
        return fail(finalFailure);
    }
    return {kStatusSuccess, static_cast<size_t>(produced) + static_cast<size_t>(finalBytes)};
}

} // namespace

// Padding adds at least one byte, so whole blocks grow by a full block: with a block size of 16,
// an input of 15 gives 16 and an input of 16 gives 32.
size_t cipherOutputCapacity(size_t inputLength, size_t blockSize) {
    return blockSize <= 1 ? inputLength : (inputLength / blockSize + 1) * blockSize;
}

// Maps onto the legacy algorithm numbers and passes at most the padding option, so ECB cannot be
// asked for through this call.
CipherOutcome crypt(CipherOperation operation, CipherAlgorithm algorithm, bool pkcs7Padding, Bytes key,
                    std::optional<Bytes> iv, Bytes input, std::span<uint8_t> output) {
    const legacy::Algorithm same =
        algorithm == CipherAlgorithm::AES128 ? legacy::Algorithm::AES128 : legacy::Algorithm::TripleDES;
    return run(operation, same, pkcs7Padding ? legacy::kPKCS7Padding : legacy::kNone, key, iv, input, output);
}

namespace legacy {

CipherOutcome crypt(CipherOperation operation, Algorithm algorithm, unsigned options, Bytes key,
                    std::optional<Bytes> iv, Bytes input, std::span<uint8_t> output) {
    return run(operation, algorithm, options, key, iv, input, output);
}

} // namespace legacy

} // namespace platform::security
