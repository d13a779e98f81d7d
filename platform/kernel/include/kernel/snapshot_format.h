// The kernel's stack-snapshot record layout: a sequence of records, each starting with a 32-bit
// magic, little-endian as the processor stores it. A task record is followed by its load infos and
// donating pids; a thread record (of the last task) by its kernel frames, then its user frames.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kernel::snapshot {

inline constexpr uint32_t kMemoryMagic = 0xBFCABCDE;
inline constexpr uint32_t kTaskMagic = 0xDECAFBAD;
inline constexpr uint32_t kThreadMagic = 0xFEEDFACE;

inline constexpr size_t kMemoryRecordSize = 61;
inline constexpr size_t kTaskRecordSize = 293;
inline constexpr size_t kThreadRecordSize = 316;

// Flags of the snapshot call: load information and global memory statistics.
inline constexpr uint32_t kFlagLoadInfo = 0x2;
inline constexpr uint32_t kFlagMemoryStatistics = 0x4;

// The system call's number.
inline constexpr int kStackSnapshotCall = 365;

namespace memory {
inline constexpr size_t kFree = 4, kActive = 8, kInactive = 12, kPurgeable = 16, kWired = 20,
                        kSpeculative = 24, kThrottled = 28, kFileBacked = 32, kCompressions = 36,
                        kDecompressions = 40, kCompressorSize = 44, kBusyBuffers = 48, kPagesWanted = 52,
                        kPagesReclaimed = 56, kWantedValid = 60;
}

namespace task {
inline constexpr size_t kPid = 4, kUserTimeTerminated = 16, kSystemTimeTerminated = 24, kSharedCacheUUID = 32,
                        kSharedCacheSlide = 48, kLoadInfoCount = 56, kSuspendCount = 60, kResidentPages = 64,
                        kPageFaults = 68, kPageIns = 72, kCopyOnWriteFaults = 76, kFlags = 80, kCommand = 100,
                        kCommandSize = 17, kTimesThrottled = 117, kTimesDidThrottle = 121,
                        kDonatingCount = 289;
inline constexpr uint32_t kFlag64BitUser = 0x1;
inline constexpr uint32_t kFlagFrozen = 0x20;
} // namespace task

namespace thread {
inline constexpr size_t kKernelFrameCount = 4, kUserFrameCount = 8, kWaitEvent = 12, kContinuation = 20,
                        kThreadId = 28, kUserTime = 36, kSystemTime = 44, kState = 52, kBasePriority = 56,
                        kScheduledPriority = 60, kSchedulerFlags = 64, kFlags = 68, kEffectiveQoS = 69,
                        kRequestedQoS = 70, kRequestedQoSOverride = 71;
inline constexpr uint8_t kFlag64BitUserFrames = 0x1;
inline constexpr uint8_t kFlag64BitKernelFrames = 0x2;
} // namespace thread

} // namespace kernel::snapshot
