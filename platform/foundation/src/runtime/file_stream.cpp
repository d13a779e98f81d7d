/*
 * Reads and writes files named by device path as streams that move through a status. The base
 * class holds the descriptor, the status and the first error, and the read and write streams add
 * their open flags and transfer loops. A stream must be opened before use and can be opened just
 * once. A failed call leaves it in Error, and close() keeps that status.
 */
#include <foundation/file_stream.h>

#include <foundation/device_root.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform::streams {

FileStream::~FileStream() { close(); }

bool FileStream::open() {
    // A second call opens nothing. A stream that was closed or has failed stays so, and the answer
    // is false.
    if (status_ != StreamStatus::NotOpen)
        return status_ == StreamStatus::Open;
    status_ = StreamStatus::Opening;
    // A link as the last component is refused. The mode 0600 matters only with O_CREAT, which the
    // write stream passes.
    auto fd = device::openFile(path_, flags_ | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (!fd.ok()) {
        error_ = fd.error();
        status_ = StreamStatus::Error;
        return false;
    }
    fd_ = *fd;
    status_ = StreamStatus::Open;
    return true;
}

void FileStream::close() {
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second close harmless, such as the destructor's after an explicit one.
    fd_ = -1;
    if (status_ != StreamStatus::Error)
        status_ = StreamStatus::Closed;
}

bool FileStream::fail(int err) {
    // The first error is kept; later ones do not replace it.
    if (!error_)
        error_ = Error::posix(err, path_);
    status_ = StreamStatus::Error;
    return false;
}

std::pair<long, long> FileStream::streamError() const {
    if (!error_)
        return {0, 0};
    // An error of another domain keeps its code, with 0 as the domain.
    return {error_->domain() == kPOSIXErrorDomain ? kStreamErrorDomainPOSIX : 0,
            static_cast<long>(error_->code())};
}

void FileStream::scheduleInRunLoop(RunLoop &loop, const std::string &mode) { modes_.emplace(&loop, mode); }

void FileStream::removeFromRunLoop(RunLoop &loop, const std::string &mode) { modes_.erase({&loop, mode}); }

FileReadStream::FileReadStream(std::string devicePath) : FileStream(std::move(devicePath), O_RDONLY) {}

ssize_t FileReadStream::read(uint8_t *buffer, size_t length) {
    // Reading before open() fails with EBADF and puts the stream in Error, so it cannot be opened
    // afterwards. At the end, reading goes on, so bytes appended since are still returned.
    if (status_ != StreamStatus::Open && status_ != StreamStatus::AtEnd)
        return status_ == StreamStatus::Error ? -1 : (fail(EBADF), -1);
    for (;;) {
        ssize_t n = ::read(fd_, buffer, length);
        if (n >= 0) {
            // A read of length 0 also returns 0, which says nothing about the end.
            if (n == 0 && length > 0)
                status_ = StreamStatus::AtEnd;
            return n;
        }
        if (errno != EINTR)
            return fail(errno), -1;
    }
}

ssize_t FileReadStream::readFully(uint8_t *buffer, size_t length) {
    size_t have = 0;
    // Goes on after short reads, so a count below `length` means the end: 10 bytes left and 16
    // asked for gives 10. An error gives -1, even after some bytes were read.
    while (have < length) {
        ssize_t n = read(buffer + have, length - have);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        have += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(have);
}

FileWriteStream::FileWriteStream(std::string devicePath)
    : FileStream(std::move(devicePath), O_WRONLY | O_CREAT | O_EXCL) {}

ssize_t FileWriteStream::write(const uint8_t *buffer, size_t length) {
    if (status_ != StreamStatus::Open)
        return status_ == StreamStatus::Error ? -1 : (fail(EBADF), -1);
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd_, buffer + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes no bytes is reported as EIO; trying again could loop forever.
        if (n <= 0)
            return fail(n < 0 ? errno : EIO), -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(length);
}

} // namespace platform::streams
