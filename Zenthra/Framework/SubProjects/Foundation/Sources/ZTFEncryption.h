// The foundation layer's encryption unit: Base64 and Base16, MD5/SHA-1/SHA-256 digests (one shot and
// running SHA-1), filler for obscured strings, the checked one-shot cipher routine with a thin
// wrapper per algorithm and mode, RC4, and obscured strings.
//
// Invariants:
// - Every failure is a null result plus one ERROR entry (when the level mask holds ERROR); nothing
//   throws.
// - Texts are handed on as all their UTF-8 bytes (digests and the Base64 decoder alike).
// - DES, RC4, ECB and zero IVs exist only for the sign-on service's fixed formats.
#pragma once

#include <foundation/value.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

using ZTFBytes = std::span<const uint8_t>;

inline constexpr size_t kZTFDES_ECB_KeySizeAndDataMultiple = 8;
inline constexpr size_t kZTF3DES_KeySizeAndDataMultiple = 24;
inline constexpr size_t kZTFAES128_KeySizeAndDataMultiple = 16;

// ---- Filler, encodings, digests ----
// Fills exactly `count` bytes with characters 46..85, ":" (58) replaced by ";" (59).
void ZTFMakeRandomString(uint8_t *area, size_t count);

std::optional<std::string> ZTFEncodeBase64(std::optional<ZTFBytes> data);
std::optional<platform::Data> ZTFDecodeBase64(std::optional<std::string_view> text);
// The same into `out`, whose storage is reused: a caller coding buffer after buffer pays no fresh
// allocation. False for a null result (`out` then empty), after the same ERROR entry.
bool ZTFEncodeBase64(std::optional<ZTFBytes> data, std::string &out);
bool ZTFDecodeBase64(std::optional<std::string_view> text, platform::Data &out);
std::optional<std::string> ZTFEncodeBase16(std::optional<ZTFBytes> data);
std::optional<platform::Data> ZTFDecodeBase16(std::optional<std::string_view> text);

// A null text digests like the empty text.
platform::Data ZTFMD5(std::optional<std::string_view> text);
std::string ZTFMD5AsString(std::optional<std::string_view> text);
platform::Data ZTFSHA1(std::optional<std::string_view> text);
std::string ZTFSHA1AsString(std::optional<std::string_view> text);
platform::Data ZTFSHA256(ZTFBytes data);
std::string ZTFSHA256AsString(ZTFBytes data);
// Upper-case hexadecimal, two digits a byte.
std::string ZTFDigestAsString(ZTFBytes digest);

// A running SHA-1 context; null contexts are reported, not dereferenced.
class ZTFSHA1Context;
std::shared_ptr<ZTFSHA1Context> ZTFSHA1Init();
void ZTFSHA1Update(const std::shared_ptr<ZTFSHA1Context> &context, std::optional<ZTFBytes> data);
std::optional<platform::Data> ZTFSHA1Final(const std::shared_ptr<ZTFSHA1Context> &context);

// ---- Ciphers ----
enum class ZTFCipherAlgorithm { AES128, DES, TripleDES, RC4 };
enum ZTFCipherOptions : unsigned {
    kZTFCipherOptionNone = 0,
    kZTFCipherOptionPKCS7Padding = 1,
    kZTFCipherOptionECBMode = 2
};

std::optional<platform::Data> ZTFCrypt_Process(ZTFBytes data, ZTFBytes key, ZTFCipherAlgorithm algorithm,
                                               size_t keySize, size_t blockSize, bool encrypt,
                                               unsigned options);
// The same into `out`, whose storage is reused (see the Base64 pair above).
bool ZTFCrypt_Process(ZTFBytes data, ZTFBytes key, ZTFCipherAlgorithm algorithm, size_t keySize,
                      size_t blockSize, bool encrypt, unsigned options, platform::Data &out);

std::optional<platform::Data> ZTFDES_ECB_Encrypt(ZTFBytes data, ZTFBytes key);
std::optional<platform::Data> ZTFDES_ECB_Decrypt(ZTFBytes data, ZTFBytes key);
std::optional<platform::Data> ZTF3DES_CBC_Encrypt(ZTFBytes data, ZTFBytes key, bool pad);
std::optional<platform::Data> ZTF3DES_CBC_Decrypt(ZTFBytes data, ZTFBytes key);
std::optional<platform::Data> ZTFAES128_CBC_Encrypt(ZTFBytes data, ZTFBytes key, bool pad);
std::optional<platform::Data> ZTFAES128_CBC_Decrypt(ZTFBytes data, ZTFBytes key);
std::optional<platform::Data> ZTFAES128_ECB_Encrypt(ZTFBytes data, ZTFBytes key, bool pad);
std::optional<platform::Data> ZTFAES128_ECB_Decrypt(ZTFBytes data, ZTFBytes key, bool pad);
bool ZTFAES128_ECB_Encrypt(ZTFBytes data, ZTFBytes key, bool pad, platform::Data &out);
bool ZTFAES128_ECB_Decrypt(ZTFBytes data, ZTFBytes key, bool pad, platform::Data &out);

// RC4 with a key of any length; null (after its ERROR entry) when the cipher call fails.
std::optional<platform::Data> ZTFRC4Encode(ZTFBytes data, ZTFBytes key);

// ---- Obscured strings ----
// max(2m, minimumLength) bytes: text bytes at even indexes (0 past the text), filler at odd ones.
std::optional<platform::Data> ZTFEncodeObscuredString(std::optional<std::string_view> text,
                                                      size_t minimumLength);
std::optional<std::string> ZTFDecodeObscuredString(std::optional<ZTFBytes> data);
