// Bulk folder reads: getdents64 into one buffer, then a status read per entry relative to the folder's
// descriptor, so a name is never resolved through a path that could be changed meanwhile.
#include <foundation/directory_reader.h>

#include "file_faults.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::files {

namespace {

// The kernel's record; the name (NUL-terminated) follows the header.
struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
};
// The name starts right after d_type: 8 + 8 + 2 bytes come before it, so it sits at 18 and the
// name at 19. sizeof would be wrong here, as padding rounds the struct up to 24.
constexpr size_t kNameOffset = offsetof(LinuxDirent64, d_type) + 1;

// DT_UNKNOWN also ends up as Other; parse() tests for it separately and asks fstatat for the real
// type.
FileType typeOfEntry(unsigned char type) {
    switch (type) {
    case DT_REG:
        return FileType::Regular;
    case DT_DIR:
        return FileType::Folder;
    case DT_LNK:
        return FileType::Link;
    default:
        return FileType::Other;
    }
}

FileType typeOfMode(mode_t mode) {
    if (S_ISREG(mode))
        return FileType::Regular;
    if (S_ISDIR(mode))
        return FileType::Folder;
    if (S_ISLNK(mode))
        return FileType::Link;
    return FileType::Other;
}

std::string childPath(const std::string &folder, std::string_view name) {
    std::string out = folder;
    if (out.empty() || out.back() != '/')
        out += '/';
    out += name;
    return out;
}

} // namespace

// Takes ownership of folderFd, which the destructor or reset() closes.
DirectoryReader::DirectoryReader(int folderFd, std::string devicePath, EntryStatus status)
    : fd_(folderFd), path_(std::move(devicePath)), status_(status), buffer_(new char[kBufferBytes]) {}

DirectoryReader::~DirectoryReader() {
    if (fd_ >= 0)
        ::close(fd_);
}

DirectoryReader::DirectoryReader(DirectoryReader &&other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), status_(other.status_),
      buffer_(std::move(other.buffer_)) {
    // Without this both objects would close the same descriptor.
    other.fd_ = -1;
}

// Moves the reader to another folder, keeping its buffer and status choice. The old descriptor is
// closed, so the new one must be a different descriptor.
void DirectoryReader::reset(int folderFd, std::string devicePath) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = folderFd;
    path_ = std::move(devicePath);
}

// Each call replaces the batch with the entries of one buffer. Success with an empty batch means
// the end of the folder; on an error the batch is empty as well.
Status DirectoryReader::next(std::vector<DirectoryEntry> &batch) {
    batch.clear();
    if (int injected = detail::faultBefore(detail::FileOperation::ReadDirectory, path_))
        return Error::posix(injected, path_);
    // A read that held only "." and ".." is not the end: read on until entries or the end come.
    while (batch.empty()) {
        long n;
        do {
            // getdents64 continues from the descriptor's own position, so successive calls go
            // through the folder without any state kept here.
            n = ::syscall(SYS_getdents64, fd_, buffer_.get(), kBufferBytes);
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            return Error::posix(errno, path_);
        if (n == 0)
            break;
        parse(n, batch);
    }
    return {};
}

void DirectoryReader::parse(long bytes, std::vector<DirectoryEntry> &batch) const {
    for (long at = 0; at < bytes;) {
        const auto *d = reinterpret_cast<const LinuxDirent64 *>(buffer_.get() + at);
        // Records vary in length, so d_reclen gives the step to the next one. It is taken before
        // any `continue`, or the loop would stay on the same record.
        at += d->d_reclen;
        std::string_view name(reinterpret_cast<const char *>(d) + kNameOffset);
        if (name == "." || name == "..")
            continue;
        DirectoryEntry &e = batch.emplace_back();
        e.name = name;
        e.fileID = d->d_ino;
        e.type = typeOfEntry(d->d_type);
        const bool known = d->d_type != DT_UNKNOWN;
        // The status read is skipped when the type is known and either no status was asked for or
        // the entry is a folder, whose link count and size are not reported. An unknown type
        // forces the read even with EntryStatus::None.
        if (known && (status_ == EntryStatus::None || e.type == FileType::Folder))
            continue;
        if (int injected = detail::faultBefore(detail::FileOperation::Stat, childPath(path_, name))) {
            // A failed status read marks only this entry. It stays in the batch with its name and
            // the type from the record, and the rest are still read.
            e.error = injected;
            continue;
        }
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW describes a link itself, not its target.
        if (::fstatat(fd_, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            e.error = errno;
            continue;
        }
        e.type = typeOfMode(st.st_mode);
        // At a mount point the record holds the inode of the folder underneath, while fstatat
        // gives that of the mounted one.
        e.fileID = st.st_ino;
        if (e.type != FileType::Folder) {
            e.linkCount = st.st_nlink;
            // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks
            // are 4096 bytes.
            e.allocatedBytes = static_cast<uint64_t>(st.st_blocks) * 512;
        }
    }
}

// A descriptor opened with O_PATH cannot be read by getdents64. Opening "." relative to it gives a
// readable one for the same folder, even if that has been renamed. pathFd stays open and remains
// the caller's.
Result<int> openFolderAt(int pathFd) {
    int fd = ::openat(pathFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Error::posix(errno);
    return fd;
}

} // namespace platform::files
