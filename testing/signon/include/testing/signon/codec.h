// The sign-on wire pieces as the service side sees them: request bodies, token envelopes, service
// tickets and ticket-granting tokens. Each decoder takes outside bytes and answers an Error for
// anything it cannot read; none of them trusts a length or a count it was given.
#pragma once

#include <testing/signon/standin.h>

#include <foundation/result.h>
#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_signon::codec {

// Errors of the decoders: this domain, the code says which step failed.
inline constexpr const char *kCodecErrorDomain = "SignonStandinCodec";
enum CodecError : int64_t {
    kNotPropertyList = 1,
    kBadShape = 2,   // a key is missing or of the wrong type
    kBadVersion = 3, // "Header"/"Version" is not the text "2"
    kNoTicketPrefix = 4,
    kBadBase64 = 5,
    kBadCompression = 6,
    kUnknownKeyVersion = 7,
    kKeyDoesNotOpen = 8, // "ek" does not decrypt to a 16-byte key under any candidate
    kSourceDoesNotOpen = 9,
};

inline constexpr const char *kTicketPrefix = "ZTMTKN";

// ---- Digests and ciphers (OpenSSL) ----
std::string lowerHex(const platform::Data &bytes);
std::string sha256Hex(std::string_view bytes); // lower case
std::string md5Hex(std::string_view bytes);    // lower case
platform::Data md5(std::string_view bytes);
platform::Data sha1(std::string_view bytes);
// AES-128-ECB with PKCS#7 padding; none for a wrong key size, bad length or bad padding.
std::optional<platform::Data> aesECBEncrypt(const platform::Data &plain, const platform::Data &key);
std::optional<platform::Data> aesECBDecrypt(const platform::Data &cipher, const platform::Data &key);
// RSA PKCS#1 v1.5 with the public or private key of `id`; none on failure (no implicit rejection).
std::optional<platform::Data> rsaEncrypt(KeyId id, const platform::Data &plain);
std::optional<platform::Data> rsaDecrypt(KeyId id, const platform::Data &cipher);
// The keys a version text names ("0": Production and Other; "1": Next; ...).
std::vector<KeyId> keysForVersion(std::string_view version);

// ---- Requests ----
// The body {"Header": {"Version": "2"}, "Request": {...}}: the "Request" dictionary.
platform::Result<platform::Value> decodeRequestBody(std::string_view body);
platform::Result<std::string> encodeRequestBody(const platform::Value &request);
// Every line feed and tab removed (how the library strips its XML).
std::string stripped(std::string_view xml);

// ---- Envelopes {"t", "enc", "ek", "ex"} ----
struct OpenedEnvelope {
    KeyId key = KeyId::Production;
    platform::Data randomKey; // the 16 bytes "ek" held
    std::string source;       // the decrypted token source (stripped XML text)
    platform::Value token;    // the parsed parameter dictionary
};
// Tries the keys of the envelope's "t" in turn; the first whose "ek" opens is used. Which realm a
// key may serve is the caller's check.
platform::Result<OpenedEnvelope> openEnvelope(const platform::Value &envelope);
// Seals a parameter dictionary as the library does (for tests and fuzz seeds).
platform::Result<platform::Value> sealEnvelope(const platform::Value &token, KeyId key, std::string version);

// ---- Service tickets ----
// "ZTMTKN" + Base64 + zlib: the envelope dictionary inside.
platform::Result<platform::Value> decodeTicket(std::string_view ticket);
platform::Result<std::string> encodeTicket(const platform::Value &envelope);

// ---- Ticket-granting tokens ----
// The password hash of the token format "a": "2.0" SHA-256 hex, "1.0" MD5 hex (both lower case).
std::string passwordHash(std::string_view password, std::string_view formatVersion);
// First 16 bytes of SHA-1(hash + device id + creation ms + nonce + format version).
platform::Data tgtKey(std::string_view passwordHash, std::string_view deviceID, uint64_t creationMilliseconds,
                      std::string_view nonce, std::string_view formatVersion);
// The key for the initial token `token` ("a", "h", "d", "o") and the password.
std::optional<platform::Data> tgtKeyFor(const platform::Value &token, std::string_view password);
platform::Result<platform::Data> encryptTGT(const platform::Value &tgt, const platform::Data &key);
platform::Result<platform::Value> decryptTGT(const platform::Data &pt, const platform::Data &key);

} // namespace testing_signon::codec
