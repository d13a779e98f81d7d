// Folders read in bulk from a descriptor: entries come in batches of one 32 KiB directory read, each
// with its name, type, 64-bit file identifier and, for what is not a folder, its link count and
// allocated bytes from a status read that follows no link; a failed status read is that entry's
// error, not the batch's.
//
// Invariants:
// - "." and ".." are never given; names are the file system's bytes (UTF-8 or not).
// - No link is followed: a link is an entry of type Link, described as itself.
// - Folders are not asked for their status (their link count and allocated bytes read 0) unless the
//   file system gives no type in the listing.
#pragma once

#include <foundation/files.h>
#include <foundation/result.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::files {

struct DirectoryEntry {
    std::string name;
    FileType type = FileType::Other;
    uint64_t fileID = 0;         // the inode number
    uint64_t linkCount = 0;      // 0 when not read (folders, failures)
    uint64_t allocatedBytes = 0; // allocated blocks × 512
    int error = 0;               // errno of the entry's status read, 0 when it succeeded
};

enum class EntryStatus {
    None,          // names, types and file identifiers only
    AllButFolders, // link count and allocated bytes of every entry that is not a folder
};

class DirectoryReader {
public:
    // Reads the folder open at `folderFd` (taken over and closed by the reader); `devicePath` names
    // it in faults and errors.
    DirectoryReader(int folderFd, std::string devicePath, EntryStatus status = EntryStatus::AllButFolders);
    ~DirectoryReader();
    DirectoryReader(DirectoryReader &&other) noexcept;
    DirectoryReader &operator=(DirectoryReader &&other) = delete;
    DirectoryReader(const DirectoryReader &) = delete;
    DirectoryReader &operator=(const DirectoryReader &) = delete;

    // Replaces `batch` with the entries of the next read: empty once the folder is read to its end.
    Status next(std::vector<DirectoryEntry> &batch);
    // Reads another folder from now on (closing the one before), keeping the buffer, so a walk of
    // many folders reads them all through one.
    void reset(int folderFd, std::string devicePath);
    int descriptor() const { return fd_; }
    const std::string &devicePath() const { return path_; }

    static constexpr size_t kBufferBytes = 32 * 1024;

private:
    void parse(long bytes, std::vector<DirectoryEntry> &batch) const;

    int fd_;
    std::string path_;
    EntryStatus status_;
    std::unique_ptr<char[]> buffer_;
};

// A folder for reading from a descriptor device::openNoFollow gave (O_PATH): ENOTDIR when that is
// not a folder (a link to one included).
Result<int> openFolderAt(int pathFd);

} // namespace platform::files
