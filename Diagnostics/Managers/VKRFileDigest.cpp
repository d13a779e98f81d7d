// The MD5 digests the client sends and compares: a device file's, read in 65,536-byte pieces, and
// a block's in memory, as 32 lower-case hexadecimal digits.
#include "VKRConnectionManager.h"

#include <security/digest.h>

#include <foundation/device_root.h>

namespace Diagnostics {
namespace {

std::string lowerHex(const platform::Data &bytes) {
    static const char *digits = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

} // namespace

std::optional<std::string> VKRConnectionManager::getFileMD5(std::string_view path) {
    auto host = platform::device::hostPath(path);
    if (!host.ok())
        return std::nullopt;
    // A read that fails part-way gives no digest: a digest of part of a file would be wrong.
    auto digest = platform::security::digestFile(platform::security::DigestAlgorithm::MD5, *host);
    if (!digest.ok())
        return std::nullopt;
    return lowerHex(*digest);
}

std::optional<std::string> VKRConnectionManager::MD5ForQOBData(const std::optional<platform::Data> &data) {
    if (!data || data->empty())
        return std::nullopt;
    return lowerHex(platform::security::md5(*data));
}

} // namespace Diagnostics
