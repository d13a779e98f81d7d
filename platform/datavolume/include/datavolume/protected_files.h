// The files of the data volume that carry a protection class, by file identifier (the inode number),
// found by a walk of "/private/var" that follows no link and stays on its mount.
#pragma once

#include <foundation/files.h>
#include <foundation/result.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace datavolume {

struct ProtectedFile {
    uint64_t fileID = 0;
    platform::files::ProtectionClass protection = platform::files::ProtectionClass::None;
    bool operator==(const ProtectedFile &) const = default;
};

// Regular files of class A, B or C (or only of `protection`, None included when asked), in the
// order the walk meets them.
platform::Result<std::vector<ProtectedFile>>
protectedFiles(std::optional<platform::files::ProtectionClass> protection = std::nullopt);

} // namespace datavolume
