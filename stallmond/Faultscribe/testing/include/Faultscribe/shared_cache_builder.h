// Builds shared-cache files in the layout the walk reads (shared_cache.h): one mapping over the
// whole file, an image table, the paths, and one Mach-O header per image with its segment and UUID
// commands. For tests and fuzz seeds; damage is done on the bytes afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Faultscribe::testkit {

struct CacheSegment {
    std::string name;
    uint64_t address = 0, memorySize = 0, fileOffset = 0;
};

struct CacheImage {
    std::string path;
    std::optional<std::array<uint8_t, 16>> uuid;
    std::vector<CacheSegment> segments;
};

inline constexpr uint64_t kCacheBaseAddress = 0x180000000;
inline constexpr size_t kCacheMappingTable = 0x100, kCacheImageTable = 0x200, kCachePaths = 0x6000,
                        kCacheHeaders = 0x2000, kCacheHeaderStride = 0x400;

// `magic` chooses the variant ("dyld_v1   arm64" by default); the file is at least `size` bytes.
std::vector<uint8_t> buildSharedCache(const std::vector<CacheImage> &images,
                                      const std::array<uint8_t, 16> &cacheUUID = {},
                                      const std::string &magic = "dyld_v1   arm64", size_t size = 0x8000);

} // namespace Faultscribe::testkit
