// The snapshot describer: renders a kernel stack-snapshot buffer (kernel/snapshot_format.h) with
// its memory-priority entries as report text, and fills a map from shared-cache UUID (upper-case
// text) to slide. Used by the hang reports and by the stack-snapshot report writer.
//
// Invariants: every record, count and frame array is checked against the bytes left before it is
// read; a record that does not fit ends the walk with "Error: truncated record at offset N", an
// unknown magic with "Error: unrecognized magic value"; the pending task is always emitted first.
#pragma once

#include <kernel/memory_status.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace stallmond {

using SlideMap = std::map<std::string, int64_t>;

void describeSnapshot(std::string &out, const uint8_t *buffer, size_t length, size_t entryCount,
                      const kernel::PriorityEntry *entries, SlideMap &slides);

// Whether a memory-priority entry is a foreground process: its name (looked up now) is "Gantrey",
// or user-data bit 0x100 with priority 10, or user-data bit 0x1.
bool isFrontmost(const kernel::PriorityEntry &entry);

// The QoS, state and scheduler-flag names of the report.
std::string qosName(int8_t qos);
std::string threadStateNames(uint32_t state);
std::string schedulerFlagNames(uint32_t flags);

// Mach units to nanoseconds (units × 125 ÷ 3, the product modulo 2^64).
uint64_t machToNanoseconds(uint64_t units);

} // namespace stallmond
