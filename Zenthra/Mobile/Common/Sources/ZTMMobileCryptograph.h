// ZTMMobileCryptograph: random bytes and the public-key operations of the token envelope. No state.
//
// Invariants: every failure is a null result after one ERROR entry; key material and plain data are
// never logged.
#pragma once

#include <security/key.h>

#include <foundation/value.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

class ZTMCryptographProtocol {
public:
    virtual ~ZTMCryptographProtocol() = default;
    virtual std::optional<platform::Data> randomBytesWithSize(size_t count) = 0;
    // PKCS#1 v1.5 encryption with a public key; none for empty data, no key or data longer than the
    // key's block size.
    virtual std::optional<platform::Data> encryptData(std::span<const uint8_t> data,
                                                      const platform::security::KeyRef &key) = 0;
    // PKCS#1 v1.5 signature over the data as given (no digest added); data up to block size - 11.
    virtual std::optional<platform::Data> signatureForData(std::span<const uint8_t> data,
                                                           const platform::security::KeyRef &key) = 0;
};

class ZTMMobileCryptograph : public ZTMCryptographProtocol {
public:
    std::optional<platform::Data> randomBytesWithSize(size_t count) override;
    std::optional<platform::Data> encryptData(std::span<const uint8_t> data,
                                              const platform::security::KeyRef &key) override;
    std::optional<platform::Data> signatureForData(std::span<const uint8_t> data,
                                                   const platform::security::KeyRef &key) override;
};
