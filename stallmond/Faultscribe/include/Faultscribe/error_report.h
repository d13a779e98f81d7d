// CorvaneErrorReport: what the stack-snapshot and crash report writers share: identifiers, the
// device's model, system and kernel lines, a system-log excerpt, and steps run under a time limit
// so that a stuck platform service cannot stall a report.
//
// Invariants:
// - The incident and device identifiers are fixed on first use for the life of the object.
// - A guarded step runs on the default global queue while the caller waits; one that overruns is
//   abandoned, not cancelled, and holds its own state until it ends (the caller never reads what
//   it writes late).
// - The time-out latch is process-wide: once a system-log read or a logSafely() step overran, every
//   later one is skipped. It is atomic; only the waiting thread sets it.
#pragma once

#include <dispatch/queue.h>
#include <foundation/clock.h>

#include <optional>
#include <string>
#include <sys/types.h>

namespace Faultscribe {

inline constexpr const char *kDeviceIDTimedOut = "baadbaadbaaadbaaaadbaadbaadbaaadbaaaad01";
inline constexpr const char *kDeviceIDMissing = "baadbaadbaaadbaaaadbaadbaadbaaadbaaaad02";
inline constexpr const char *kCarrierSettingsBundle =
    "/CorvaneInternal/Library/PreferenceBundles/Carrier Settings.bundle";
inline constexpr size_t kFileSyslogLimit = 256;

class CorvaneErrorReport {
public:
    explicit CorvaneErrorReport(std::string logType);
    virtual ~CorvaneErrorReport() = default;
    CorvaneErrorReport(const CorvaneErrorReport &) = delete;
    CorvaneErrorReport &operator=(const CorvaneErrorReport &) = delete;

    const std::string &incidentID();
    const std::string &deviceID();
    std::string hardwareModel() const;
    bool isLumbrel() const;
    bool isInternalInstall() const;
    bool isCarrierInstall() const;
    bool isInternalOrCarrierInstall() const;
    const std::string &logType() const { return logType_; }
    virtual std::string description() { return {}; }
    virtual uid_t uid() const { return 0; }

    // The system log's lines of `pid` (0: every process) after `prefix`, closed by "\n"; "" on a
    // device that is neither an internal nor a carrier install.
    std::string syslogForPid(pid_t pid, const std::string &prefix);

    static const char *xattrName() { return "LogType"; }
    // True when the time ran out (the block goes on by itself).
    static bool executeWithTimeout(int64_t milliseconds, platform::Block block);
    // Runs the block with 2000 ms unless the latch is set; an overrun sets it.
    static void logSafely(platform::Block block);
    static bool timeoutLatched();
    static std::string systemVersionDescription();
    static std::string systemIDWithDescription(bool withDescription);
    static std::optional<std::string> kernelVersionDescription();

protected:
    void setIncidentIDText(std::string incident) { incidentID_ = std::move(incident); }

private:
    std::string incidentID_;
    std::string logType_;
    std::string deviceID_;
};

// "%Y-%m-%d %H:%M:%S" style local time of a wall date (strftime), with "%F" standing for the
// milliseconds when `milliseconds` is set.
std::string localTime(platform::Date date, const char *format, bool milliseconds = false);

} // namespace Faultscribe
