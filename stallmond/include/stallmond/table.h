// The watched-process table and the state file "/var/tmp/Stallmon.state" it is mirrored into: 131
// entries of 124 bytes from offset 64 behind a header (magic 0xF15E5A1E, version 1, used, capacity).
//
// Invariants: entries live in memory under one mutex and are copied whole into the mapping after
// each change; the mapping's address field holds 1 while a client's memory is mapped (the mapping
// itself is kept beside the table, as the address is wider than the field). "used" only grows.
#pragma once

#include <xpc/shared_memory.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace stallmond {

inline constexpr uint32_t kStateMagic = 0xF15E5A1E;
inline constexpr size_t kStateFileSize = 16384;
inline constexpr size_t kCapacity = 131;
inline constexpr size_t kEntrySize = 124;
inline constexpr size_t kTableOffset = 64;
inline constexpr const char *kStatePath = "/var/tmp/Stallmon.state";

enum EntryState : uint32_t { kIdle = 0, kLaunching = 1, kRunLoopWatched = 2 };

struct Entry {
    uint64_t startTime = 0;
    uint64_t reserved0 = 0;
    double launchTimeout = 0;
    uint32_t state = kIdle;
    uint32_t sharedMemory = 0;
    uint64_t lastSnapshotTime = 0;
    uint64_t activityCopy = 0;
    uint64_t thirdWordCopy = 0;
    uint64_t snapshotCount = 0;
    uint8_t reserved1[24] = {};
    int32_t pid = -1;
    char name[32] = {};

    std::string nameText() const { return std::string(name, strnlen(name, sizeof name)); }
    void setName(const std::string &text);
};
static_assert(offsetof(Entry, pid) == 88 && offsetof(Entry, name) == 92);

// The three words of a client's memory, read atomically; none without a mapping.
struct Words {
    uint64_t time = 0, activity = 0, third = 0;
};
inline constexpr uint64_t kAllOnes = ~uint64_t{0};
inline constexpr uint64_t kBeforeWaiting = 32;

std::optional<Words> readWords(const platform::xpc::Mapping &mapping);

// Creates or reopens the state file (never through a link, never a file of another user), writes
// its first 16384 bytes afresh and maps them; nullptr (logged) when it cannot.
uint8_t *openStateFile();

} // namespace stallmond
