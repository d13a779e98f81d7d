// A file of records appended one write at a time: each a 4-byte little-endian length and a binary
// property list. What a killed process wrote is there for the next one; a record cut short by a crash
// ends the replay and is cut off.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <memory>
#include <string>
#include <vector>

namespace tellis::daemon {

class AppendLog {
public:
    // Opens or creates the log at a device path (0600) and gives its records.
    static platform::Result<std::unique_ptr<AppendLog>> open(const std::string &path,
                                                             std::vector<platform::Value> *records);
    ~AppendLog();
    AppendLog(const AppendLog &) = delete;
    AppendLog &operator=(const AppendLog &) = delete;

    platform::Status append(const platform::Value &record);
    // Replaces the whole log with `records` (written beside it, then renamed over it).
    platform::Status rewrite(const std::vector<platform::Value> &records);

private:
    AppendLog(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_;
};

} // namespace tellis::daemon
