// Migration status of an account's documents (per DSID, under "MigrationStatus" of the preference
// domain "com.corvane.driftvault"), the framework's system-wide notifications and its simulated-crash
// report. Each is recorded (Driftvault/record.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Driftvault {

inline constexpr const char *kMigrationStatusKey = "MigrationStatus";
inline constexpr const char *kMigrationStatusDidChangeNotification =
    "com.corvane.driftvault.migrationStatusDidChange";

void DVTSetMigrationStatusForDSIDAndShouldNotify(const std::string &dsid, int64_t status, bool notify);
void DVTUnsetMigrationStatusForDSIDInPref(const std::string &dsid);
std::optional<int64_t> DVTMigrationStatusForDSID(const std::string &dsid);

std::string DVTNotifyNameForAccountDidStartUsingUbiquityNotification();
void DVTPostNotification(const std::string &name);

// A simulated-crash report with `reason`; `flagWord` is the caller's per-process word: the report is
// made once per word (the first request sets it), later requests are only logged.
void DVTSimulateCrash(const std::string &reason, uint32_t *flagWord);

} // namespace Driftvault
