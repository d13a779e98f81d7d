// A log file kept open for appending: written again and again without resolving its path each time.
//
// Invariants: one write per record (O_APPEND), so records of several writers never interleave. The
// descriptor is opened again when the device root or the path changes, when the file was removed
// (no links left) and after a failed write, so a removed log comes back on the next record.
// Thread-safe.
#pragma once

#include <foundation/result.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace platform::device {

class AppendFile {
public:
    // `flags` are added to O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC.
    explicit AppendFile(int flags = 0, unsigned mode = 0644) : flags_(flags), mode_(mode) {}
    ~AppendFile();
    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;

    // Appends `bytes` to the file at `devicePath` (creating it); the open's error when it cannot.
    Status append(std::string_view devicePath, std::string_view bytes);
    // Runs `write` with the kept descriptor of the file at `devicePath` (opening it first when
    // needed), under the lock, so that no other caller closes it meanwhile.
    Status withDescriptor(std::string_view devicePath, const std::function<void(int fd)> &write);
    // Closes the descriptor (the next append opens again).
    void close();

private:
    Status openLocked(std::string_view devicePath);
    // Opens when the kept descriptor is missing, for another file or root, or of a removed file.
    Status ensureOpenLocked(std::string_view devicePath, bool &fresh);
    void closeLocked();

    std::mutex mutex_;
    int flags_;
    unsigned mode_;
    int fd_ = -1;
    std::string root_;
    std::string path_;
};

} // namespace platform::device
