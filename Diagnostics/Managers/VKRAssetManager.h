// VKRAssetManager: the files tests and screens need from the server, downloaded on demand into a
// private folder per device under "/tmp/diagnostics/assets", checked against the digest the server
// sends ("RQT-file-MD5") and kept for reuse.
//
// Invariants:
// - One download at a time: a second caller waits until the first call returned.
// - An asset on disk is served without traffic and unchecked (the folders are private: 0700, this
//   user's, never a link).
// - An asset name and a device identifier are each one path component (no "/", NUL, "." or "..";
//   only the device may be empty, which means the asset folder itself); anything else is -1002 and
//   touches nothing.
// - Two attempts, each with its own semaphore and outcome, a 10-second request time-out and a
//   512 MiB cap; a failed attempt removes its partial file and pauses 3 s on the platform clock.
#pragma once

#include <foundation/error.h>
#include <foundation/url.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace Diagnostics {

inline constexpr const char *VKRAssetErrorDomain = "VKRAssetErrorDomain";
inline constexpr int64_t kVKRAssetDigestMissingError = -1000;
inline constexpr int64_t kVKRAssetDigestMismatchError = -1001;
inline constexpr int64_t kVKRAssetInvalidNameError = -1002;

inline constexpr const char *kVKRAssetFolder = "/tmp/diagnostics/assets";
inline constexpr size_t kVKRMaximumAssetLength = size_t(512) << 20;

class VKRAssetManager {
public:
    static VKRAssetManager &sharedInstance();

    // The local file URL of the asset, or none with the error stored. Blocking.
    std::optional<platform::URL> fileURLForAssetName(const std::string &name, const std::string &deviceID,
                                                     std::optional<platform::Error> *error);
    bool deleteAllFilesWithError(std::optional<platform::Error> *error);
    bool deleteFilesForDeviceID(const std::string &deviceID, std::optional<platform::Error> *error);
    bool deleteFile(const std::string &name, const std::string &deviceID,
                    std::optional<platform::Error> *error);

    // The device path an asset has (or would have); none for names that are not one component.
    static std::optional<std::string> assetPath(const std::string &name, const std::string &deviceID);

private:
    std::mutex callMutex_;
};

} // namespace Diagnostics
