/*
 * Runs RSA encryption and signing with the caller's key, each behind the same argument check so
 * that the key is dereferenced only once it is known to be present, and passes requests for random
 * bytes on to ZTMSystemInfo.
 */
#include "ZTMMobileCryptograph.h"

#include "ZTMSystemInfo.h"

#include <ZTFLog.h>

namespace {

// Data the key's block can take: non-empty, a key, at most the modulus length.
bool validParameters(std::span<const uint8_t> data, const platform::security::KeyRef &key) {
    // The test of key must come before blockSize(), which dereferences it. PKCS#1 v1.5 padding
    // takes at least 11 bytes of the block, which this check does not count: with a 256-byte
    // block, data of 246 to 256 bytes passes here and is left to the RSA call and its error
    // branch.
    if (data.empty() || !key || data.size() > key->blockSize()) {
        ZTF_LOG_ERROR("Invalid parameters");
        return false;
    }
    return true;
}

} // namespace

std::optional<platform::Data> ZTMMobileCryptograph::randomBytesWithSize(size_t count) {
    return ZTMSystemInfo().randomBytesWithSize(count);
}

std::optional<platform::Data> ZTMMobileCryptograph::encryptData(std::span<const uint8_t> data,
                                                                const platform::security::KeyRef &key) {
    if (!validParameters(data, key))
        return std::nullopt;
    auto encrypted = platform::security::rsaEncrypt(*key, data);
    if (!encrypted) {
        ZTF_LOG_ERROR("Failed to encrypt random key with public key. Status - %d",
                      static_cast<int>(encrypted.error().code()));
        return std::nullopt;
    }
    ZTF_LOG_DEBUG("SIZE TEST: Encrypted random key size is %d", static_cast<int>(encrypted->size()));
    return std::move(*encrypted);
}

std::optional<platform::Data> ZTMMobileCryptograph::signatureForData(std::span<const uint8_t> data,
                                                                     const platform::security::KeyRef &key) {
    if (!validParameters(data, key))
        return std::nullopt;
    auto signature = platform::security::rsaSignPKCS1(*key, data);
    if (!signature) {
        ZTF_LOG_ERROR("Failed to generate sign. Status - %d", static_cast<int>(signature.error().code()));
        return std::nullopt;
    }
    return std::move(*signature);
}
