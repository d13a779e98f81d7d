// Message digests (MD5, SHA-1, SHA-256), one shot and running, HMAC-SHA-256, and the digest of a file
// read in fixed pieces.
//
// Invariants: digests never fail for in-memory input (they are pure functions of the bytes); a running
// digest is move-only and answers final() once, after which it must not be updated again.
#pragma once

#include <foundation/result.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform::security {

using Bytes = std::span<const uint8_t>;

// A text's UTF-8 bytes as a byte view (no copy).
inline Bytes bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

enum class DigestAlgorithm { MD5, SHA1, SHA256 };

inline constexpr size_t kMD5Length = 16;
inline constexpr size_t kSHA1Length = 20;
inline constexpr size_t kSHA256Length = 32;

size_t digestLength(DigestAlgorithm algorithm);

Data digest(DigestAlgorithm algorithm, Bytes bytes);
inline Data md5(Bytes bytes) { return digest(DigestAlgorithm::MD5, bytes); }
inline Data sha1(Bytes bytes) { return digest(DigestAlgorithm::SHA1, bytes); }
inline Data sha256(Bytes bytes) { return digest(DigestAlgorithm::SHA256, bytes); }

// A running digest: created initialised, fed by update(), finished by final().
class Digest {
public:
    explicit Digest(DigestAlgorithm algorithm);
    ~Digest();
    Digest(Digest &&) noexcept;
    Digest &operator=(Digest &&) noexcept;
    Digest(const Digest &) = delete;
    Digest &operator=(const Digest &) = delete;

    DigestAlgorithm algorithm() const { return algorithm_; }
    void update(Bytes bytes);
    Data final();

private:
    struct Context;
    DigestAlgorithm algorithm_;
    std::unique_ptr<Context> context_;
};

Data hmacSHA256(Bytes key, Bytes message);

// Bytes (a digest, mostly) as lower-case hexadecimal text, two digits a byte.
std::string lowerHex(Bytes bytes);

// The piece size in which files are read for their digest.
inline constexpr size_t kFileDigestPieceSize = 65536;

// The digest of a host file, read in kFileDigestPieceSize pieces. Errors: the POSIX error of the open
// or read that failed.
Result<Data> digestFile(DigestAlgorithm algorithm, const std::filesystem::path &path);

} // namespace platform::security
