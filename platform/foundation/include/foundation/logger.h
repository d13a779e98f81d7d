// Logger: a program's levelled log under a name and category. A record goes to the console
// (standard error) when its level is within the console threshold and to the system log (and, when
// one is set, the logger's own log file, which may rotate) when it is within the file threshold; a
// threshold callback, when set, is asked on every record instead.
//
// Invariants:
// - Levels are the system log's (0 emergency .. 7 debug); a record of level L passes a threshold T
//   when L <= T, so a threshold of -1 lets nothing through.
// - Below every threshold nothing is formatted (use enabled() before building costly texts).
// - A log file gets each record's system-log line, one append each; a record whose file cannot be
//   opened still reaches the system log.
// - Safe to use from any thread.
#pragma once

#include <foundation/log.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

namespace device {
class RotatingFile;
}

class Logger {
public:
    // Gives the threshold for a record of a logger; nullopt falls back to the logger's own.
    using ThresholdCallback = std::function<std::optional<int>(const Logger &)>;

    // Thresholds start at 4 (console: warnings and worse) and 5 (system log: notices and worse).
    Logger(std::string name, std::string category = {});

    const std::string &name() const { return name_; }
    const std::string &category() const { return category_; }

    void setConsoleThreshold(int t) { console_ = t; }
    void setFileThreshold(int t) { file_ = t; }
    int consoleThreshold() const { return console_; }
    int fileThreshold() const { return file_; }
    // Overrides both thresholds when it gives a value.
    void setThresholdCallback(ThresholdCallback cb);
    // The device path of a log file that records within the file threshold also go to, as their
    // system-log lines (kept open between records); empty: none.
    void setLogFile(std::string devicePath);
    // The same, kept as at most `fileCount` files of `fileBytes` each (device::RotatingFile).
    void setDiskCopy(std::string devicePath, int fileCount, uint64_t fileBytes);

    bool enabled(log::Level level) const;
    void log(log::Level level, std::string_view text) const;
    void error(std::string_view text) const { log(log::Level::Error, text); }
    void warning(std::string_view text) const { log(log::Level::Warning, text); }
    void notice(std::string_view text) const { log(log::Level::Notice, text); }
    void info(std::string_view text) const { log(log::Level::Info, text); }
    void debug(std::string_view text) const { log(log::Level::Debug, text); }

private:
    std::pair<int, int> thresholds() const;

    std::string name_;
    std::string category_;
    std::atomic<int> console_{4};
    std::atomic<int> file_{5};
    mutable std::mutex mutex_;
    ThresholdCallback callback_;
    std::shared_ptr<device::RotatingFile> logFile_;
};

} // namespace platform
