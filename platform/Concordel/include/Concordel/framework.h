// The paired-sync framework's shared names and helpers: where activity descriptions live and in
// which order they run, the framework's errors, the device sync state as other programs read it
// (a system-wide state and a query service), and the framework's log.
#pragma once

#include <foundation/error.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Helmkit {
class Log;
}

inline constexpr const char *kCNYErrorDomain = "com.corvane.concordel";
inline constexpr int64_t kCNYErrorActivityTimedOut = 2;

// The folder of the activity description files.
std::string CNYGetClientListDirectory();
inline constexpr const char *kCNYPreferredOrderingPath = "/System/Library/Concordel/PreferredOrdering.plist";
// Labels in their preferred order (an array of strings in the file); a missing or unreadable file
// gives none, entries that are no string are skipped.
std::vector<std::string> CNYGetPreferredActivityOrdering();
// An error of the framework's domain with code `code` (2 describes itself as a time-out).
platform::Error CNYErrorForCode(int64_t code);

// Device sync state values and the names the framework gives them.
inline constexpr uint64_t kCNYDeviceSyncStateNoPairedDevice = 0;
inline constexpr uint64_t kCNYDeviceSyncStateNotStarted = 1;
inline constexpr uint64_t kCNYDeviceSyncStateInProgress = 2;
inline constexpr uint64_t kCNYDeviceSyncStateComplete = 3;
inline constexpr uint64_t kCNYDeviceSyncStateUnknown = 4;
// "NoPairedDevice", "NotStarted", "InProgress", "Complete", "Unknown" (values above 4: "Unknown").
const char *CNYDeviceSyncStateName(uint64_t state);

// The system-wide notification that carries the state, and the raw query service with its keys.
inline constexpr const char *kCNYDeviceSyncStateNotification = "com.corvane.concordel.devicesyncstate";
inline constexpr const char *kCNYDeviceSyncStateMachServiceName = "com.corvane.concordel.devicesyncstate";
inline constexpr const char *kCNYDeviceSyncStateRequestKey = "CNYDeviceSyncStateRequest";
inline constexpr const char *kCNYDeviceSyncStateValueKey = "CNYDeviceSyncStateValue";
// Sets the notification's state to `state` and posts it.
void CNYSetDeviceSyncState(uint64_t state);
// System-wide: the initial sync of the paired device completed.
inline constexpr const char *CNYDeviceSyncDidCompleteKelmothNotification =
    "com.corvane.concordel.devicesync.complete";

// The framework's log, the Helmkit facility "com.corvane.concordel", registered at the first call.
Helmkit::Log &CNYLogInitIfNeeded();
inline constexpr const char *kCNYLogFacility = "com.corvane.concordel";
