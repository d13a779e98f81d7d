// Spool files (".arhang"): a 4096-byte header with the magic 0x41525430, then block sets of three
// blocks (400 the stack snapshot and its mach time, 402 the memory-priority list, 401 the report
// header text and a zero byte), each block an 8-byte header (type, whole length) and its payload.
//
// Invariants of the writer: set 0 creates "<name>.part" (mode 0600, never over an existing file,
// never through a link), sets 1 to 4 append to it, and finish() renames it to the name it will keep
// (a taken name gets "_2", "_3", ...), so a file is never converted while it is written. Every
// failure is logged and abandons only that set.
#pragma once

#include <stallmond/header.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace stallmond {

inline constexpr uint32_t kSpoolMagic = 0x41525430;
inline constexpr size_t kSpoolHeaderSize = 4096;
inline constexpr uint32_t kBlockStackSnapshot = 400;
inline constexpr uint32_t kBlockStrings = 401;
inline constexpr uint32_t kBlockPriorityList = 402;
inline constexpr uint32_t kMaximumBlockLength = 4 * 1024 * 1024 + 8;
inline constexpr size_t kMaximumSetsInSequence = 5; // MAX_FROSTFRAMES_IN_SEQUENCE
inline constexpr size_t kSnapshotBufferSize = 1048576;

inline constexpr const char *kSpoolFolder = "/var/spool/stallmond/";
inline constexpr const char *kReportFolder = "/Library/Logs/Faultledger/";

// What one block set holds, as the converter reads it back.
struct BlockSet {
    std::vector<uint8_t> snapshot; // without its trailing mach time
    uint64_t machTime = 0;
    std::vector<uint8_t> priorityList;
    std::string strings; // up to its zero byte
};

// The complete block sets of a spool file's bytes (after its header), the damage that ended the
// reading in `damage` ("" when none).
std::vector<BlockSet> readBlockSets(const uint8_t *bytes, size_t length, std::string *damage);

class SpoolWriter {
public:
    // Appends one block set to the spool file `name` ("<base>.arhang", in the spool folder): set 0
    // makes a new file and a new incident identifier. The snapshot unwinds `frameTargets`.
    void writeSet(const std::string &name, uint64_t set, const HeaderStrings &headers, bool launchHang,
                  const std::string &reason, const std::vector<pid_t> &frameTargets);
    // Renames the capture's file to its ".arhang" name; false when there was none.
    bool finish();
    // The name the capture's file has while it is written ("" when none).
    const std::string &partPath() const { return partPath_; }
    const std::string &incident() const { return incident_; }

private:
    std::string partPath_; // device path
    std::string base_;     // its name without ".arhang.part"
    std::string incident_;
};

// At start: ".part" and ".processing" leftovers of an earlier run become ".arhang" files again.
void recoverLeftovers();

} // namespace stallmond
