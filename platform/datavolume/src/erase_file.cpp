// The free-space erase file and the free space it takes. On a modelled volume the bytes are counted
// against the figures rather than written, so a test can erase gigabytes without the disk.
#include <datavolume/protected_volume.h>
#include <datavolume/statistics.h>

#include "volume_model.h"

#include <foundation/device_root.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace datavolume {

using namespace platform;

namespace {

bool modelledVolume() {
    auto f = figures();
    return f && f->contains("blockSize");
}

} // namespace

Result<uint64_t> freeSpaceBytes() {
    PLATFORM_TRY_ASSIGN(VolumeStatistics stats, statistics());
    const uint64_t total = stats.blockSize * stats.freeBlocks;
    const uint64_t held = detail::eraseBytesHeld();
    return total > held ? total - held : 0;
}

Result<std::unique_ptr<EraseFile>> EraseFile::open(std::string_view folderDevicePath) {
    PLATFORM_TRY_ASSIGN(std::string folder, device::hostPath(folderDevicePath, device::FollowLast::No));
    int dir = ::open(folder.c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC);
    if (dir < 0)
        return Error::posix(errno, std::string(folderDevicePath));
    int fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No unnamed files here: a fresh name, never an existing entry or a link, gone at once.
        fd = ::openat(dir, "freespacefile", O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0 && ::unlinkat(dir, "freespacefile", 0) != 0) {
            int e = errno;
            ::close(fd);
            ::close(dir);
            return Error::posix(e, "freespacefile");
        }
    }
    int e = errno;
    ::close(dir);
    if (fd < 0)
        return Error::posix(e, std::string(folderDevicePath));
    return std::unique_ptr<EraseFile>(new EraseFile(fd, modelledVolume()));
}

EraseFile::~EraseFile() {
    if (modelled_)
        detail::addEraseBytes(-static_cast<int64_t>(written_));
    ::close(fd_);
}

int EraseFile::write(const uint8_t *bytes, size_t length) {
    {
        auto model = detail::LockedModel::open(false);
        if (model.ok())
            if (int e = (*model)->takeFault(VolumeCall::EraseWrite))
                return e;
    }
    if (modelled_) {
        auto free = freeSpaceBytes();
        if (!free.ok())
            return EIO;
        if (*free < length)
            return ENOSPC;
        detail::addEraseBytes(static_cast<int64_t>(length));
        written_ += length;
        return 0;
    }
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd_, bytes + done, length - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    written_ += length;
    return 0;
}

} // namespace datavolume
