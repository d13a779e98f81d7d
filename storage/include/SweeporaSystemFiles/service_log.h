// The service's one log, of the system-services log facility: opened at first use with the
// service's name and setting 3 (the system log and a memory of recent lines); every later request
// for a log gets this same object, whatever name it asks for. Its disk copy is the file "%s/%s" of
// the log folder and the log's name (the double slash kept), in 8 rotating files of 8,192 KiB; its
// level is "LogLevel" of the service's preference domain (default 5), read when it opens.
//
// Invariants: a line is "<routine>: <text>"; nothing is formatted for a level the log filters out;
// a new device root (tests) opens the log again there; safe from any thread.
#pragma once

#include <foundation/format.h>
#include <foundation/log.h>
#include <foundation/logger.h>

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace SweeporaSystemFiles {

inline constexpr const char *kServiceName = "com.corvane.mobile.sweepora_system_files";
inline constexpr const char *kLogFolder = "/var/mobile/Library/Logs/Sweepora/";
inline constexpr const char *kLogLevelKey = "LogLevel";
inline constexpr int kDefaultLogLevel = 5;

// The facility's settings: where a log's lines go.
inline constexpr int kLogToSystemLog = 1;
inline constexpr int kLogToMemory = 2;
inline constexpr int kServiceLogSetting = kLogToSystemLog | kLogToMemory;
// Its disk-logging call's settings: files kept, KiB per file.
inline constexpr int kDiskCopyFiles = 8;
inline constexpr uint64_t kDiskCopyKiB = 8192;
inline constexpr size_t kMemoryLines = 256;

class ServiceLog {
public:
    // The process's log (opened by the first call, under the service's name).
    static ServiceLog &shared(std::string_view requestedName = kServiceName);

    const std::string &name() const { return name_; }
    int level() const { return level_; }
    // The disk copy's device path; empty when the path could not be formed (memory only).
    const std::string &diskCopyPath() const { return diskCopyPath_; }
    bool enabled(platform::log::Level level) const { return static_cast<int>(level) <= level_; }

    void write(platform::log::Level level, std::string_view routine, std::string_view text);
    template <typename... Args>
    void log(platform::log::Level level, std::string_view routine, std::string_view fmt,
             const Args &...args) {
        if (enabled(level))
            write(level, routine, platform::format(fmt, args...));
    }
    // The most recent lines kept in memory, oldest first.
    std::vector<std::string> recentLines() const;

    ServiceLog(std::string name, int setting);

private:
    std::string name_;
    int setting_;
    int level_;
    std::string diskCopyPath_;
    platform::Logger logger_;
    mutable std::mutex mutex_;
    std::deque<std::string> memory_;
};

} // namespace SweeporaSystemFiles
