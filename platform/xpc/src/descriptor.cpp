// Owned descriptors: close once, duplicate close-on-exec.
#include <xpc/descriptor.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform::xpc {

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

FileDescriptor::~FileDescriptor() { reset(); }

// A negative number means nothing is owned. The argument must not be the descriptor already held,
// which would be closed and then stored.
void FileDescriptor::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

Result<FileDescriptor> FileDescriptor::duplicate() const {
    // Close-on-exec is set in the same step, so no concurrent fork and exec can inherit the copy.
    int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return Error::posix(errno, "fcntl(F_DUPFD_CLOEXEC)");
    return FileDescriptor(copy);
}

} // namespace platform::xpc
