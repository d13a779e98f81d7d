// The HFS volume's information control (fsctl 0xc0d4682d): a 212-byte little-endian record of
// request type (u32), version (u16, 1), flags (u16, 0) and up to 51 u32 counters that the answer
// fills. Here the figures of the data volume (statistics.h) answer it: per request type the
// counters, an errno, or a request that blocks until a signal interrupts it (SIGUSR1 is let through
// while it waits, so a thread that keeps SIGUSR1 blocked otherwise cannot miss one sent just before).
//
// Request types: 1 metadata blocks, 2 metadata extent counts, 3 metadata percent free, 4 file extent
// counts, 5 file extent sizes, 6 file sizes, 7 folder valences, 8 name lengths, 9 extended-attribute
// sizes, 10 free extent sizes, 11 files per protection class, 12 symbolic-link sizes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace datavolume {

inline constexpr unsigned long kHFSFSInfoControl = 0xc0d4682d;
inline constexpr size_t kFSInfoRecordBytes = 212;
inline constexpr size_t kFSInfoCounters = 51;
inline constexpr uint16_t kFSInfoVersion = 1;

using FSInfoRecord = std::array<uint8_t, kFSInfoRecordBytes>;

// A request of `type` (version 1, flags 0, counters 0).
FSInfoRecord fsinfoRequest(uint32_t type);
uint32_t fsinfoType(const FSInfoRecord &record);
uint32_t fsinfoCounter(const FSInfoRecord &record, size_t index);
void setFSInfoCounter(FSInfoRecord &record, size_t index, uint32_t value);

// Issues `command` on the device path: 0 with the record answered, or an errno: ENOTTY for another
// command, EINVAL for a bad record, ENOENT for a missing path, ENOTSUP without figures for the type,
// the figures' errno, or EINTR once a held request is interrupted.
int fsctl(std::string_view devicePath, unsigned long command, void *data);

} // namespace datavolume
