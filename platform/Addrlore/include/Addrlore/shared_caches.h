// The symbol-lookup framework's view of the shared library caches of the running system: each
// cache's UUID and architecture, and its images (symbol owners) with their UUIDs and base addresses.
//
// Invariants: read from "/etc/Addrlore/caches.plist" (an array of {"uuid": text, "architecture":
// text, "images": [{"uuid": text or absent, "base": integer}]}) on each call, or from a test's list;
// none when the file is missing or unreadable (Linux has no shared caches). Malformed entries are
// skipped; an image whose UUID is absent or unreadable has none.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Addrlore {

using UUIDBytes = std::array<uint8_t, 16>;

struct Image {
    std::optional<UUIDBytes> uuid;
    uint64_t base = 0;
};

struct SharedCache {
    UUIDBytes uuid{};
    std::string architecture;
    std::vector<Image> images;
};

inline constexpr const char *kCachesPath = "/etc/Addrlore/caches.plist";

std::vector<SharedCache> sharedCaches();

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case; and back (none when malformed).
std::string uuidText(const UUIDBytes &uuid);
std::optional<UUIDBytes> parseUUID(const std::string &text);

} // namespace Addrlore
