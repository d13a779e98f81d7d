// VKRLogUtilities: the one reader of the device's own logs and battery data. It selects the recent
// lines of the two general logs by log identifier, reads the gas gauge and the power-log capacity
// statistics, packs the power logs (or the general logs) into one gzip-compressed CPIO archive in the
// archive folder, and sums the analytics counters of the last days.
//
// Invariants:
// - The general logs are read at most once per object, and the aggregated statistics gathered at
//   most once, each under the object's lock, so tests on several threads share one read.
// - Collections take one process-wide lock: the collection area "/tmp/r3" is never used by two at
//   once. The area is made private (0700) and a link or a foreign folder in its place is refused;
//   nothing is removed through a link.
// - An archive name is reserved by creating the empty file (0600) before the copier fills it, so
//   nothing can be planted between choosing the name and writing it; a failed copy leaves no file.
// - Only the snapshot path that was asked for is archived and removed after the power-log query.
#pragma once

#include <foundation/value.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Diagnostics {

inline constexpr const char *kVKRLogArchiveFolder = "/tmp/RQT2";
inline constexpr const char *kVKRLogArchiveTemplate = "/tmp/RQT2/com.corvane.behaviorscan.XXXXXXXX";
inline constexpr const char *kVKRCollectionArea = "/tmp/r3";
inline constexpr const char *kVKRPowerLogArea = "/tmp/r3/PLArchive";
inline constexpr const char *kVKRGenArea = "/tmp/r3/gen";
inline constexpr const char *kVKRSystemGeneralLog = "/private/var/logs/CorvaneSupport/general.log";
inline constexpr const char *kVKRMobileGeneralLog =
    "/private/var/mobile/Library/Logs/CorvaneSupport/general.log";
inline constexpr const char *kVKRQuorvelEventsLog = "/var/log/QuorvelEvents";
inline constexpr const char *kVKRPowerLogArchives = "/var/mobile/Library/BatteryLife/Archives/";
// Bit 0 of the collection options: the power logs instead of the general logs.
inline constexpr uint64_t kVKRCollectPowerLogs = 1;
// A general log larger than this fails to read like an unreadable one.
inline constexpr uint64_t kVKRLargestGeneralLog = 256ull * 1024 * 1024;

class VKRLogUtilities {
public:
    static std::string tempPath(); // "/tmp/RQT2"

    VKRLogUtilities();
    // Removes "/tmp/r3/gen" (errors ignored).
    ~VKRLogUtilities();
    VKRLogUtilities(const VKRLogUtilities &) = delete;
    VKRLogUtilities &operator=(const VKRLogUtilities &) = delete;

    // ---- General logs ----
    // The header lines (once each, in first-seen order), then the records whose second field is one
    // of `logIds` (an array of texts; nil, null or empty: nothing, and no log is read).
    std::vector<std::string> getLogLinesForLogIds(const std::optional<platform::Value> &logIds);
    // Both general logs' recent lines, read on the first call and kept.
    std::vector<std::string> latestGeneralLogLines();
    // One file's lines but those dated 14 days or more before now; empty when it cannot be read.
    std::vector<std::string> latestLogFromFile(std::string_view path);
    // How many files latestLogFromFile has read for this object.
    int fileReads() const;

    // ---- Battery ----
    std::optional<platform::Value::Dictionary> getGasGaugeData();
    std::string getLifetimeDataRaw();
    std::optional<platform::Value::Dictionary> getMaxMinAvgCapacityOfPowerLog();

    // ---- Log archive ----
    bool collectLogfile(std::string *path, uint64_t options);
    bool createTempDirectory(uint64_t options);
    bool copyLogsToTempDirectory(uint64_t options);
    // Answers whether anything was gathered (the snapshot or an archived power log).
    bool copyPowerLogsToDir(const std::string &folder);
    // Compresses `source` into "<folder>/<name>.gz"; answers whether the archive was written.
    bool archiveLogFile(const std::string &source, const std::string &name, const std::string &folder);

    // ---- Analytics ----
    platform::Value::Dictionary collectAggregatedData();

private:
    mutable std::mutex mutex_;
    std::mutex readMutex_; // held by the one caller reading the general logs or the analytics store
    std::optional<std::vector<std::string>> latestGeneralLogLines_;
    std::optional<platform::Value::Dictionary> tallyholdDictionary_;
    int fileReads_ = 0;
};

} // namespace Diagnostics
