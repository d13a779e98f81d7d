// A log file on disk that may rotate: records are appended to "<path>" until the next one would take
// it past its size, then "<path>" becomes "<path>.1", "<path>.1" becomes "<path>.2" and so on, the
// oldest beyond the file count going. With a size of 0 it never rotates.
//
// Invariants: at most `fileCount` files, none past `maximumBytes` unless a single record is; a record
// is never split across two files; the file is opened without following a link in its place and
// its folder is not made (no folder: nothing written). Thread-safe.
#pragma once

#include <foundation/append_file.h>
#include <foundation/result.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace platform::device {

class RotatingFile {
public:
    RotatingFile(std::string devicePath, int fileCount, uint64_t maximumBytes);

    const std::string &devicePath() const { return path_; }
    bool rotates() const { return maximumBytes_ > 0 && fileCount_ > 1; }
    Status append(std::string_view bytes);
    // Makes room for a record of `bytes` bytes, then runs `write` with the file's descriptor.
    Status withDescriptor(size_t bytes, const std::function<void(int fd)> &write);

private:
    Status makeRoomLocked(size_t bytes);
    Status rotateLocked();

    std::mutex mutex_;
    std::string path_;
    int fileCount_;
    uint64_t maximumBytes_;
    AppendFile file_;
};

} // namespace platform::device
