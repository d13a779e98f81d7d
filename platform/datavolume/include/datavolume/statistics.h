// Statistics of the data volume: the file system's identifier, block size and block counts, and the
// numbers of files and folders on it. Figures in "/var/db/datavolume/volume.plist" (written by tests,
// read on every call, so they reach every process) stand in for what the host's file system would
// say.
//
// Figures (every key optional):
//   {"fileSystemID", "blockSize", "totalBlocks", "freeBlocks", "availableBlocks": integers,
//    "files", "folders": integers,
//    "fsinfo": {"<request type>": [counters] | {"errno": n} | {"block": true}}}
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <cstdint>
#include <optional>

namespace datavolume {

inline constexpr const char *kDataVolumePath = "/private/var";
inline constexpr const char *kFiguresPath = "/var/db/datavolume/volume.plist";

struct VolumeStatistics {
    uint64_t fileSystemID = 0;
    uint64_t blockSize = 0;
    uint64_t totalBlocks = 0;
    uint64_t freeBlocks = 0;
    uint64_t availableBlocks = 0;
};

struct VolumeCounts {
    uint64_t files = 0;   // everything that is not a folder
    uint64_t folders = 0; // below the volume's top
};

// The figures' block values when they give "blockSize", else statvfs of the root's data volume.
platform::Result<VolumeStatistics> statistics();
// The figures' "files" and "folders" when they give both, else a walk of the volume that follows no
// link and stays on its mount.
platform::Result<VolumeCounts> counts();

// The figures as a dictionary; none without a readable file.
std::optional<platform::Value> figures();

} // namespace datavolume
