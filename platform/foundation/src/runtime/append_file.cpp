#include <foundation/append_file.h>

#include <foundation/device_root.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::device {

AppendFile::~AppendFile() { closeLocked(); }

void AppendFile::close() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

void AppendFile::closeLocked() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

Status AppendFile::openLocked(std::string_view devicePath) {
    closeLocked();
    auto opened = openFile(devicePath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | flags_, mode_);
    if (!opened.ok())
        return opened.error();
    fd_ = *opened;
    root_ = device::root();
    path_ = std::string(devicePath);
    return {};
}

Status AppendFile::ensureOpenLocked(std::string_view devicePath, bool &fresh) {
    fresh = false;
    // Only the link count is asked for: a query of the file's times would make the kernel give the
    // next write a fine-grained time stamp, and so an inode update, on every record.
    struct statx facts {};
    if (fd_ >= 0 && path_ == devicePath && root_ == device::root() &&
        ::statx(fd_, "", AT_EMPTY_PATH, STATX_NLINK, &facts) == 0 && facts.stx_nlink > 0)
        return {};
    fresh = true;
    return openLocked(devicePath);
}

Status AppendFile::withDescriptor(std::string_view devicePath, const std::function<void(int fd)> &write) {
    std::lock_guard lock(mutex_);
    bool fresh = false;
    if (auto opened = ensureOpenLocked(devicePath, fresh); !opened.ok())
        return opened;
    write(fd_);
    return {};
}

Status AppendFile::append(std::string_view devicePath, std::string_view bytes) {
    std::lock_guard lock(mutex_);
    bool fresh = false;
    if (auto opened = ensureOpenLocked(devicePath, fresh); !opened.ok())
        return opened;
    for (;;) {
        std::string_view rest = bytes;
        bool failed = false;
        while (!rest.empty()) {
            ssize_t n = ::write(fd_, rest.data(), rest.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failed = true;
                break;
            }
            rest.remove_prefix(static_cast<size_t>(n));
        }
        if (!failed)
            return {};
        int error = errno;
        closeLocked();
        // Part of the record is out: writing it again would repeat that part.
        if (fresh || rest.size() != bytes.size())
            return Error::posix(error ? error : EIO);
        // A descriptor kept from before may have gone stale: one more try on a fresh one.
        if (auto opened = openLocked(devicePath); !opened.ok())
            return opened;
        fresh = true;
    }
}

} // namespace platform::device
