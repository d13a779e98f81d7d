// File streams: a read stream on an existing file and a write stream onto a new one, each opened,
// read or written, asked for its status and error, scheduled on run loops and closed, as the stream
// functions of the message-protection framework take them.
//
// Invariants:
// - Paths are device paths; a write stream never replaces an existing file or follows a link at the
//   end of its path, and creates its file with mode 0600.
// - write() writes everything it is given or fails; read() answers 0 only at the end of the file.
// - Once a stream has failed its status stays Error and error() names the first failure; close()
//   may be called any number of times.
#pragma once

#include <foundation/error.h>
#include <foundation/value.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>

namespace platform {
class RunLoop;
}

namespace platform::streams {

enum class StreamStatus {
    NotOpen = 0,
    Opening = 1,
    Open = 2,
    Reading = 3,
    Writing = 4,
    AtEnd = 5,
    Closed = 6,
    Error = 7
};

// The error domains a stream's error reports as numbers: 1 for POSIX errors, 0 for none.
inline constexpr long kStreamErrorDomainPOSIX = 1;

class FileStream {
public:
    virtual ~FileStream();
    FileStream(const FileStream &) = delete;
    FileStream &operator=(const FileStream &) = delete;

    const std::string &path() const { return path_; }
    bool open();
    void close();
    StreamStatus status() const { return status_; }
    const std::optional<Error> &error() const { return error_; }
    // (domain, code): (1, errno) after a failure, else (0, 0).
    std::pair<long, long> streamError() const;

    // A file is always ready, so scheduling only records the modes (streams of other kinds wait on them).
    void scheduleInRunLoop(RunLoop &loop, const std::string &mode);
    void removeFromRunLoop(RunLoop &loop, const std::string &mode);
    bool isScheduled() const { return !modes_.empty(); }

protected:
    FileStream(std::string path, int flags) : path_(std::move(path)), flags_(flags) {}
    bool fail(int err);
    int fd_ = -1;
    StreamStatus status_ = StreamStatus::NotOpen;

private:
    std::string path_;
    int flags_;
    std::optional<Error> error_;
    std::set<std::pair<const RunLoop *, std::string>> modes_;
};

class FileReadStream : public FileStream {
public:
    explicit FileReadStream(std::string devicePath);
    // Bytes read (0 at the end), or -1 after a failure.
    ssize_t read(uint8_t *buffer, size_t length);
    // Fills `buffer` up to `length` unless the end comes first; -1 after a failure.
    ssize_t readFully(uint8_t *buffer, size_t length);
};

class FileWriteStream : public FileStream {
public:
    explicit FileWriteStream(std::string devicePath);
    // `length`, or -1 after a failure.
    ssize_t write(const uint8_t *buffer, size_t length);
};

} // namespace platform::streams
