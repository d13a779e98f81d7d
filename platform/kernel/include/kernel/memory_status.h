// The kernel's memory-status control: command 1 lists every process's memory priority as 24-byte
// entries (pid, priority, user-data word), command 4 answers the memory-pressure level.
//
// Invariants:
// - Command 1 with no buffer answers the list's size in bytes; with a buffer it fills at most its
//   size with whole entries and answers the bytes written; a failed query answers -1 with errno.
// - On Linux the list holds the caller's user's processes, the priority band taken from
//   oom_score_adj, the user-data bit 0x1 set for a foreground process (as the device's application
//   state, fed by setForegroundPids, says); the level is the memory pressure's "some avg10" percent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace kernel {

inline constexpr int kMemoryStatusPriorityList = 1;
inline constexpr int kMemoryStatusLevel = 4;
inline constexpr size_t kPriorityEntrySize = 24;
inline constexpr uint64_t kUserDataForeground = 0x1;

struct PriorityEntry {
    int32_t pid = 0;
    int32_t priority = 0;
    uint64_t userData = 0;
    uint64_t reserved = 0;
};
static_assert(sizeof(PriorityEntry) == kPriorityEntrySize);

int memorystatus_control(int command, pid_t pid, uint32_t flags, void *buffer, size_t size);

// The processes the device has in the foreground now (the Linux list's bit 0x1).
void setForegroundPids(std::vector<pid_t> pids);

// The Linux band of an oom_score_adj value (-1000..1000 → 0..20).
int32_t priorityBandForOomScore(int oomScoreAdj);

} // namespace kernel
