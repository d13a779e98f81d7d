// Builds stack-snapshot buffers in the kernel's record layout (snapshot_format.h): the Linux source
// writes what it reads from /proc through it, and tests build their inputs (and damage them) with it.
#pragma once

#include <foundation/value.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kernel {

using UUIDBytes = std::array<uint8_t, 16>;

struct MemoryRecord {
    uint32_t freePages = 0, activePages = 0, inactivePages = 0, purgeablePages = 0, wiredPages = 0,
             speculativePages = 0, throttledPages = 0, fileBackedPages = 0, compressions = 0,
             decompressions = 0, compressorSize = 0, busyBuffers = 0, pagesWanted = 0, pagesReclaimed = 0;
    bool wantedValid = false;
};

struct LoadInfo {
    uint64_t address = 0;
    UUIDBytes uuid{};
};

struct TaskRecord {
    int32_t pid = 0;
    uint64_t userTimeTerminated = 0, systemTimeTerminated = 0; // mach units
    UUIDBytes sharedCacheUUID{};
    int64_t sharedCacheSlide = 0;
    uint32_t suspendCount = 0, residentPages = 0, pageFaults = 0, pageIns = 0, copyOnWriteFaults = 0;
    bool is64Bit = true;
    bool frozen = false;
    std::string command; // at most 16 characters are stored
    uint32_t timesThrottled = 0, timesDidThrottle = 0;
    std::vector<LoadInfo> loadInfos;
    std::vector<int32_t> donatingPids;
};

struct ThreadRecord {
    uint64_t waitEvent = 0, continuation = 0, threadId = 0, userTime = 0, systemTime = 0;
    uint32_t state = 0;
    int32_t basePriority = 0, scheduledPriority = 0;
    uint32_t schedulerFlags = 0;
    bool userFrames64 = true, kernelFrames64 = true;
    uint8_t effectiveQoS = 0, requestedQoS = 0, requestedQoSOverride = 0;
    std::vector<uint64_t> kernelFrames, userFrames;
    // Frames of 16 bytes (64-bit) or 8 (32-bit); only the address part is written.
};

class SnapshotBuilder {
public:
    SnapshotBuilder &memory(const MemoryRecord &record);
    SnapshotBuilder &task(const TaskRecord &record);
    SnapshotBuilder &thread(const ThreadRecord &record);
    SnapshotBuilder &raw(const std::vector<uint8_t> &bytes);

    const std::vector<uint8_t> &bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

    // Damage: the bytes cut at `n`; a 32-bit value overwritten at `offset` (bad magic, counts past
    // the end).
    std::vector<uint8_t> cutAt(size_t n) const;
    std::vector<uint8_t> with32At(size_t offset, uint32_t value) const;

private:
    std::vector<uint8_t> bytes_;
};

} // namespace kernel
