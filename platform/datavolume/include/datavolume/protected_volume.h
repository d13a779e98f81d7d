// The protected data volume: the per-file keys of class A, B and C files and the volume's key flags,
// kept in "/var/db/datavolume/protected.db" (a memory-mapped table, locked for each call, so every
// process of the device root sees one volume). The file-system controls of the key-rolling daemon
// are answered from it: listing of protected file identifiers, the per-file key roll, rewrap, the
// rewrapped and trimmed-erase flags and the automatic key roll, and opening a file by identifier.
//
// Invariants:
// - A listing request keeps its place in its cursor: the same request called again continues.
// - A key roll needs a start, then `steps` steps; each step takes the progress up, the last to -1,
//   and the key version is then the bound (0x0B440000), so the file is no longer listed.
// - An open handle is counted in the file's record until the handle goes.
#pragma once

#include <dispatch/queue.h>
#include <foundation/result.h>

#include <array>
#include <memory>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace datavolume {

inline constexpr const char *kProtectedVolumePath = "/var/db/datavolume/protected.db";

// Controls (named as the file system names them).
inline constexpr unsigned long HFSIOC_CP_LIST_IDS = 0xc0184a01;
inline constexpr unsigned long HFSIOC_KEY_ROLL = 0xc0204a02;
inline constexpr unsigned long HFSIOC_OP_CPFORCEREWRAP = 0xc0044a03;
inline constexpr unsigned long HFSIOC_OP_CPREWRAPPED = 0xc0044a04;
inline constexpr unsigned long HFS_QUERY_CPFLAG = 0xc0044a05;
inline constexpr unsigned long HFSIOC_OP_CPTRIM = 0xc0044a06;
inline constexpr unsigned long HFSIOC_SET_KEY_AUTO_ROLL = 0xc0104a07;

inline constexpr uint32_t kKeyOSVersionBound = 0x0B440000;
inline constexpr uint32_t kListSelectKeyOSVersion = 1024; // key version below the bound
inline constexpr uint32_t kListSelectRewrap = 256;        // content to rewrap
inline constexpr uint32_t kListClassA = 1, kListClassB = 2, kListClassC = 4;

// The listing request: version 1, selection with class bit, the bound, the buffer's room in and the
// identifiers written out, and the cursor.
struct CPListIDsRequest {
    uint16_t version = 1;
    uint16_t reserved = 0;
    uint32_t selection = 0;
    uint32_t keyOSVersionBound = 0;
    uint32_t count = 0;
    uint32_t *buffer = nullptr;
    uint64_t cursor = 0;
};

using KeyRollRequest = std::array<uint8_t, 32>;

// What a file of the model is.
struct ProtectedVolumeFile {
    uint32_t fileID = 0;
    int protectionClass = 3; // 1 A, 2 B, 3 C
    uint32_t keyVersion = 0;
    bool needsRewrap = false;
    bool directory = false;
    bool exists = true;
    int answerErrno = 0; // answered at open by identifier
    uint32_t steps = 2;  // key-roll steps after the start
    // Read back only.
    uint32_t stepsDone = 0;
    bool rollStarted = false;
    uint32_t keyRollCalls = 0;
    uint32_t rewrapCalls = 0;
    uint32_t openHandles = 0;
};

enum class VolumeFlag : uint32_t { Rewrapped = 1, TrimmedErased = 2, AutomaticKeyRoll = 4 };

// Calls a test may fail.
enum class VolumeCall : uint32_t {
    ListIDs,
    KeyRoll,
    ForceRewrap,
    Rewrapped,
    TrimFlag,
    AutoRoll,
    OpenByID,
    EraseWrite,
    Count
};

// An open file of the volume; closes (and is uncounted) when it goes.
class VolumeFileHandle {
public:
    VolumeFileHandle(uint64_t volumeID, uint32_t fileID) : volumeID_(volumeID), fileID_(fileID) {}
    ~VolumeFileHandle();
    VolumeFileHandle(const VolumeFileHandle &) = delete;
    VolumeFileHandle &operator=(const VolumeFileHandle &) = delete;
    uint32_t fileID() const { return fileID_; }
    // HFSIOC_KEY_ROLL on this file: 0 or an errno.
    int keyRoll(KeyRollRequest &request) const;

private:
    uint64_t volumeID_;
    uint32_t fileID_;
};

// Opens a file by volume and file identifier (read-write): the handle, or an errno (ENOENT for a file
// that is gone or never was, EISDIR for a folder, the file's own errno, ENXIO for another volume).
struct OpenByIDResult {
    std::unique_ptr<VolumeFileHandle> handle;
    int error = 0;
};
OpenByIDResult openByID(uint64_t volumeID, uint32_t fileID);

// The volume controls on "/private/var" (the data volume), 0 or an errno; `data` as each control
// takes it (CPListIDsRequest, a uint32_t file identifier, an int32_t in-out flag, 16 bytes).
int volumeControl(std::string_view devicePath, unsigned long command, void *data);

// The automatic key roll's 16-byte requests.
std::array<uint8_t, 16> autoRollSetRequest();
std::array<uint8_t, 16> autoRollClearRequest();

// Free space the erase may fill: block size × free blocks of the statistics, less what this
// process's erase files hold on a modelled volume.
platform::Result<uint64_t> freeSpaceBytes();

// An unnamed file filled to take the free space: O_TMPFILE (0600) in `folder`, or where that is
// refused a name made O_CREAT|O_EXCL|O_NOFOLLOW and unlinked at once. On a modelled volume (figures
// give "blockSize") writes are counted against the figures' free space instead of the disk.
class EraseFile {
public:
    static platform::Result<std::unique_ptr<EraseFile>> open(std::string_view folderDevicePath);
    ~EraseFile();
    // 0 or an errno (ENOSPC once the space is taken).
    int write(const uint8_t *bytes, size_t length);
    uint64_t written() const { return written_; }
    int fd() const { return fd_; }

private:
    EraseFile(int fd, bool modelled) : fd_(fd), modelled_(modelled) {}
    int fd_;
    bool modelled_;
    uint64_t written_ = 0;
};

// Low-disk and very-low-disk events of the file system, as the mask says (0x004 low, 0x200 very low).
inline constexpr uint32_t kVolumeLowDiskEvent = 0x004;
inline constexpr uint32_t kVolumeVeryLowDiskEvent = 0x200;
inline constexpr const char *kLowDiskNotification = "com.corvane.datavolume.lowdisk";

// Calls `handler` on `queue` with the events of each firing that `mask` selects.
// 0, or the notification system's status.
uint32_t registerLowDiskEvents(uint32_t mask, platform::QueueRef queue,
                               std::function<void(uint32_t events)> handler);

} // namespace datavolume
