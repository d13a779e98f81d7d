// Symmetric ciphers in one call: AES-128 and triple DES in CBC mode, with or without PKCS#7 padding,
// and AES-256-GCM sealing.
// The legacy algorithms (DES, RC4) and ECB mode live in security::legacy, for compatibility with the
// sign-on service's fixed formats only; new formats must not use them.
//
// Invariants: a call that fails writes nothing to the output area and reports zero bytes written; a
// call that succeeds reports exactly the bytes it produced. An IV of none means all zero.
#pragma once

#include <security/digest.h>
#include <security/status.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace platform::security {

enum class CipherOperation { Encrypt, Decrypt };

struct CipherOutcome {
    SecurityStatus status = kStatusSuccess;
    size_t bytesWritten = 0;
    bool ok() const { return status == kStatusSuccess; }
};

inline constexpr size_t kAES128KeySize = 16;
inline constexpr size_t kAESBlockSize = 16;
inline constexpr size_t kDESKeySize = 8;
inline constexpr size_t kTripleDESKeySize = 24;
inline constexpr size_t kDESBlockSize = 8;

enum class CipherAlgorithm { AES128, TripleDES };

// Statuses: kStatusCipherParameterError (wrong key or IV size, unpadded data not a multiple of the
// block), kStatusCipherBufferTooSmall (output area smaller than the result can be: input plus one
// block when padding), kStatusCipherDecodeError (bad padding on decrypt).
CipherOutcome crypt(CipherOperation operation, CipherAlgorithm algorithm, bool pkcs7Padding, Bytes key,
                    std::optional<Bytes> iv, Bytes input, std::span<uint8_t> output);

// Output area large enough for any result of `inputLength` bytes.
size_t cipherOutputCapacity(size_t inputLength, size_t blockSize);

namespace legacy {

// Compatibility only (the sign-on service's formats fix DES, RC4 and ECB).
enum class Algorithm { AES128, DES, TripleDES, RC4 };

enum Options : unsigned {
    kNone = 0,
    kPKCS7Padding = 1,
    kECBMode = 2,
};

// As security::crypt, plus: DES and RC4 come from OpenSSL's legacy provider and answer
// kStatusCipherUnimplemented when it is not available; RC4 is a stream cipher taking a key of 1 to 256
// bytes, no IV, no padding and no mode.
CipherOutcome crypt(CipherOperation operation, Algorithm algorithm, unsigned options, Bytes key,
                    std::optional<Bytes> iv, Bytes input, std::span<uint8_t> output);

} // namespace legacy

// AES-256-GCM, the keychain's own sealing: a 32-byte key, a 12-byte nonce (never reused under one
// key), associated data authenticated but not encrypted, and a 16-byte tag after the ciphertext.
inline constexpr size_t kAES256KeySize = 32;
inline constexpr size_t kGCMNonceSize = 12;
inline constexpr size_t kGCMTagSize = 16;

// ciphertext || tag; none for a wrong key or nonce size or a failure of the cipher.
std::optional<Data> aes256GCMSeal(Bytes key, Bytes nonce, Bytes associated, Bytes plaintext);
// The plaintext, or none unless key, nonce, associated data and sealed bytes are exactly those
// sealed (never partly decrypted bytes).
std::optional<Data> aes256GCMOpen(Bytes key, Bytes nonce, Bytes associated, Bytes sealed);

} // namespace platform::security
