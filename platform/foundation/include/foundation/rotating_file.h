// A log file on disk that rotates: records are appended to "<path>" until the next one would take it
// past its size, then "<path>" becomes "<path>.1", "<path>.1" becomes "<path>.2" and so on, the
// oldest beyond the file count going.
//
// Invariants: at most `fileCount` files, none past `maximumBytes` unless a single record is; a record
// is never split across two files; the folder is made when missing. Thread-safe.
#pragma once

#include <foundation/append_file.h>
#include <foundation/result.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace platform::device {

class RotatingFile {
public:
    RotatingFile(std::string devicePath, int fileCount, uint64_t maximumBytes);

    const std::string &devicePath() const { return path_; }
    Status append(std::string_view bytes);

private:
    Status rotateLocked();

    std::mutex mutex_;
    std::string path_;
    int fileCount_;
    uint64_t maximumBytes_;
    AppendFile file_;
};

} // namespace platform::device
