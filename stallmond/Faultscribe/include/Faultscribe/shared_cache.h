// The walk of a mapped shared-cache file: one callback per segment of every library image in it.
//
// Invariants: every table offset, count and image location is checked against the cache's size
// before it is read, and the first inconsistency ends the walk with -1 (callbacks already made
// stand). A load command is followed only when its size is at least 8, a multiple of 4, and it
// lies inside the header's load-command area and the cache; segment names compare within their
// 16 bytes. The walk allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Faultscribe {

inline constexpr size_t kMinimumSharedCacheSize = 28672;

struct SharedCacheImageInfo {
    uint32_t version = 2;
    uint32_t isAlias = 0;
    const uint8_t *machHeader = nullptr;
    const char *path = nullptr; // inside the cache, NUL-terminated within it
    const uint8_t *uuid = nullptr;
    uint64_t inode = 0, modTime = 0;
};

struct SharedCacheSegmentInfo {
    uint64_t version = 1;
    const char *name = nullptr; // 16 bytes, not always NUL-terminated
    uint64_t fileOffset = 0, fileSize = 0, address = 0;
};

using SegmentCallback = std::function<void(const SharedCacheImageInfo &, const SharedCacheSegmentInfo &)>;

// 0 when the walk completed, -1 for an unknown magic or an inconsistent file. `size` 0: unknown.
int shared_cache_for_each_segment(const uint8_t *cache, size_t size, const SegmentCallback &callback);

} // namespace Faultscribe
