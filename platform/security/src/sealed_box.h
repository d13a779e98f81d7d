// AES-256-GCM sealing of a whole byte string under a 32-byte key, with a header authenticated as
// associated data. The keychain's at-rest format.
//
// Invariants: open() answers none unless the key, header and ciphertext are exactly those sealed; it
// never answers partly decrypted bytes.
#pragma once

#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <span>

namespace platform::security::detail {

inline constexpr size_t kSealKeySize = 32;
inline constexpr size_t kSealNonceSize = 12;
inline constexpr size_t kSealTagSize = 16;

// ciphertext || tag. None when OpenSSL fails.
std::optional<Data> seal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                         std::span<const uint8_t> header, std::span<const uint8_t> plaintext);
std::optional<Data> open(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                         std::span<const uint8_t> header, std::span<const uint8_t> sealed);

} // namespace platform::security::detail
