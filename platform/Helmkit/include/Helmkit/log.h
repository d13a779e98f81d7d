// Helmkit's levelled logs: a custom log that a program names, whose maximum level comes from a key
// of a defaults domain, and the facility logs of the platform's frameworks ("Sondex", paired sync),
// gated by the process's maximum accepted level.
//
// Invariants:
// - Levels are the system log's (0 emergency .. 7 debug). A record of level L is produced only when
//   L <= the log's maximum level; nothing is formatted for a record that is not produced.
// - A produced record goes where the log's platform::Logger thresholds send it: to the console when
//   L <= its console threshold (default 4), to the system log and to the log's file
//   "/var/mobile/Library/Logs/Helmkit/<name>.log" when L <= its file threshold (default 7, so every
//   produced record is filed). Programs set the two thresholds on logger() (Ferrimond's
//   "ConsoleLogLevel" and "FileLogLevel").
// - Maximum levels are read when a log is registered and kept: a custom log's from its key (a
//   number; anything else, or no value, gives the default), a facility log's from the process
//   maximum, "HelmkitLogLevel" of the global domain (default 4), at its first use.
// - Logs live for the process; registering a name again reads its level again and answers the same
//   log. A name holding "/" or starting with "." has no file.
// - Safe to use from any thread.
#pragma once

#include <foundation/format.h>
#include <foundation/logger.h>

#include <atomic>
#include <string>
#include <string_view>

namespace Helmkit {

inline constexpr const char *kLogFolder = "/var/mobile/Library/Logs/Helmkit";
inline constexpr const char *kProcessMaximumLevelKey = "HelmkitLogLevel";
inline constexpr int kDefaultProcessMaximumLevel = 4;

// The facilities of the platform's frameworks that log through Helmkit.
inline constexpr const char *kSondexFacility = "Sondex";
inline constexpr const char *kPairedSyncFacility = "Concordel";

class Log {
public:
    explicit Log(std::string name);
    Log(const Log &) = delete;
    Log &operator=(const Log &) = delete;

    const std::string &name() const { return logger_.name(); }
    int maximumLevel() const { return maximum_; }
    void setMaximumLevel(int level) { maximum_ = level; }
    // Whether a record of `level` would be produced and written somewhere.
    bool accepts(int level) const;
    platform::Logger &logger() { return logger_; }

    void log(int level, std::string_view text);
    template <typename... Args> void logf(int level, std::string_view format, const Args &...args) {
        if (accepts(level))
            log(level, platform::format(format, args...));
    }

private:
    platform::Logger logger_;
    std::atomic<int> maximum_{kDefaultProcessMaximumLevel};
};

// Registers the custom log `name`, its maximum level read now from `key` of the current user's
// defaults domain `domain` ("Diagnostics", "com.corvane.Diagnostics", "VKRLogLevel", 0).
Log &registerCustomLog(std::string_view name, std::string_view domain, std::string_view key,
                       int defaultLevel);
// Registers a log whose maximum level the program gives (its thresholds then decide alone).
Log &registerLog(std::string_view name, int maximumLevel);
// The facility log `name`, registered at its first use with the process maximum of that moment.
Log &facilityLog(std::string_view name);
// The process maximum accepted level, read now.
int processMaximumLevel();

} // namespace Helmkit
