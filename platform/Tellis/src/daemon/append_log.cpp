/*
 * Keeps a list of property-list values in a file, so that they outlive the process. Opening
 * replays the records from the start, stops at the first one that is cut short or unreadable,
 * truncates the file there and leaves the descriptor at the end. Appending relies on that
 * position, since the file isn't opened with O_APPEND. Rewriting builds a second file, then moves
 * both the name and the descriptor over to it.
 */
#include "append_log.h"

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/plist.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tellis::daemon {

using namespace platform;

namespace {

// A length prefix above this is taken as damage and ends the replay.
constexpr size_t kMaximumRecord = 64u << 20;

// The length counts the body only, lowest byte first: a 300-byte body (0x012C) gets the prefix 2C
// 01 00 00 and makes 304 bytes.
Result<Data> encode(const Value &record) {
    PLATFORM_TRY_ASSIGN(Data body, plist::write(record, plist::Format::Binary));
    Data out(4 + body.size());
    uint32_t length = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(length >> (8 * i));
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}

Status writeAll(int fd, const Data &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes becomes EIO; retrying it could loop for ever.
        if (n <= 0)
            return Error::posix(n < 0 ? errno : EIO, "append to a log");
        done += static_cast<size_t>(n);
    }
    return {};
}

} // namespace

Result<std::unique_ptr<AppendLog>> AppendLog::open(const std::string &path, std::vector<Value> *records) {
    auto bytes = files::readFile(path);
    size_t good = 0;
    if (bytes.ok()) {
        const Data &all = *bytes;
        while (good + 4 <= all.size()) {
            size_t length = size_t(all[good]) | size_t(all[good + 1]) << 8 | size_t(all[good + 2]) << 16 |
                            size_t(all[good + 3]) << 24;
            // In a 20-byte file whose first body has 6 bytes, good becomes 10. A second prefix of
            // 12 would need 26 bytes, so the replay stops and the file is cut to 10.
            if (length > kMaximumRecord || good + 4 + length > all.size())
                break;
            auto record = plist::readValue(Data(all.begin() + static_cast<ptrdiff_t>(good + 4),
                                                all.begin() + static_cast<ptrdiff_t>(good + 4 + length)));
            if (!record.ok())
                break;
            // With a null records the log is still checked and trimmed.
            if (records)
                records->push_back(std::move(*record));
            good += 4 + length;
        }
    }
    PLATFORM_TRY_ASSIGN(int fd, device::openFile(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // A torn tail is cut off, so the next record follows the last good one.
    if (::ftruncate(fd, static_cast<off_t>(good)) != 0 || ::lseek(fd, 0, SEEK_END) < 0) {
        // Saved first, since close may change errno.
        int err = errno;
        ::close(fd);
        return Error::posix(err, "open a log");
    }
    return std::unique_ptr<AppendLog>(new AppendLog(path, fd));
}

AppendLog::~AppendLog() {
    if (fd_ >= 0)
        ::close(fd_);
}

Status AppendLog::append(const Value &record) {
    PLATFORM_TRY_ASSIGN(Data bytes, encode(record));
    return writeAll(fd_, bytes);
}

Status AppendLog::rewrite(const std::vector<Value> &records) {
    const std::string temporary = path_ + ".new";
    PLATFORM_TRY_ASSIGN(int fd, device::openFile(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    for (const auto &record : records) {
        auto bytes = encode(record);
        Status written = bytes.ok() ? writeAll(fd, *bytes) : Status(bytes.error());
        // The old log and fd_ are untouched so far, so the log stays as it was.
        if (!written.ok()) {
            ::close(fd);
            (void)files::removeItem(temporary);
            return written;
        }
    }
    PLATFORM_TRY_ASSIGN(std::string from, device::hostPath(temporary));
    PLATFORM_TRY_ASSIGN(std::string to, device::hostPath(path_));
    if (::rename(from.c_str(), to.c_str()) != 0) {
        int err = errno;
        ::close(fd);
        return Error::posix(err, "replace a log");
    }
    ::close(fd_);
    // The old descriptor refers to the replaced file, so later appends must use the new one.
    fd_ = fd;
    if (::lseek(fd_, 0, SEEK_END) < 0)
        return Error::posix(errno, "reopen a log");
    return {};
}

} // namespace tellis::daemon
