// Reading a process's facts from /proc for the Linux snapshot source: its stat line (parsed after
// the last ")", since a command may hold one), its threads, its ELF files and their build ids.
#pragma once

#include <kernel/snapshot_builder.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kernel::proc {

struct Stat {
    std::string command;
    char state = '?';
    uint64_t minorFaults = 0, majorFaults = 0, userTicks = 0, systemTicks = 0, residentPages = 0;
    int64_t priority = 0, nice = 0;
};

// The stat line of "/proc/<pid>/stat" or "/proc/<pid>/task/<tid>/stat".
std::optional<Stat> readStat(const std::string &path);
// Parses the text of a stat line.
std::optional<Stat> parseStat(const std::string &text);

// The pids of /proc whose owner is `uid`.
std::vector<pid_t> processesOf(uid_t uid);
std::vector<pid_t> threadsOf(pid_t pid);

// One load info per ELF file, at its lowest mapping, UUID the first 16 bytes of its build id
// (zeros without one). `buildIds` memoises by path for one snapshot.
std::vector<LoadInfo> loadInfos(pid_t pid, std::map<std::string, std::optional<UUIDBytes>> &buildIds);

// The build id of an ELF file (its first 16 bytes), none when it is no ELF file or has none.
std::optional<UUIDBytes> buildIdOf(const std::string &path);

// Clock ticks to mach units (24 MHz).
uint64_t ticksToMach(uint64_t ticks);

} // namespace kernel::proc
