// RotatingFile (see rotating_file.h). The size is read from the kept descriptor before each record,
// so another writer of the same file (or a truncation) is taken into account.
#include <foundation/rotating_file.h>

#include <foundation/device_root.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::device {

RotatingFile::RotatingFile(std::string devicePath, int fileCount, uint64_t maximumBytes)
    : path_(std::move(devicePath)), fileCount_(std::max(fileCount, 1)), maximumBytes_(maximumBytes),
      file_(O_NOFOLLOW) {}

Status RotatingFile::rotateLocked() {
    file_.close();
    auto numbered = [this](int i) { return i == 0 ? path_ : path_ + "." + std::to_string(i); };
    // Renamed as names in the root, never through a link standing in one of their places.
    for (int i = fileCount_ - 1; i >= 0; --i) {
        PLATFORM_TRY_ASSIGN(std::string from, hostPath(numbered(i), FollowLast::No));
        if (i == fileCount_ - 1) {
            if (::unlink(from.c_str()) != 0 && errno != ENOENT)
                return Error::posix(errno, numbered(i));
            continue;
        }
        PLATFORM_TRY_ASSIGN(std::string to, hostPath(numbered(i + 1), FollowLast::No));
        if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT)
            return Error::posix(errno, numbered(i));
    }
    return {};
}

Status RotatingFile::makeRoomLocked(size_t bytes) {
    if (!rotates())
        return {};
    uint64_t size = 0;
    PLATFORM_TRY(file_.withDescriptor(path_, [&](int fd) {
        struct stat st {};
        if (::fstat(fd, &st) == 0)
            size = static_cast<uint64_t>(st.st_size);
    }));
    if (size > 0 && size + bytes > maximumBytes_)
        PLATFORM_TRY(rotateLocked());
    return {};
}

Status RotatingFile::append(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    PLATFORM_TRY(makeRoomLocked(bytes.size()));
    return file_.append(path_, bytes);
}

Status RotatingFile::withDescriptor(size_t bytes, const std::function<void(int fd)> &write) {
    std::lock_guard lock(mutex_);
    PLATFORM_TRY(makeRoomLocked(bytes));
    return file_.withDescriptor(path_, write);
}

} // namespace platform::device
