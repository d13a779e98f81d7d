// The home-screen daemon's wire: the service name, the entitlement its control requests need, the
// bounds every request is held to, and the keys of requests, replies and events. Every message is
// a dictionary; "request" names what is asked.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gantreyd {

inline constexpr const char *kServiceName = "com.corvane.gantreyd";
// Announcing states, answering and listing alerts, denials and counts.
inline constexpr const char *kControlEntitlement = "com.corvane.gantreyd.control";
// Carried by launching programs; not checked.
inline constexpr const char *kLaunchApplicationsEntitlement = "com.corvane.gantrey.launchapplications";

// Bounds: containers nested at most this deep, texts (and keys) at most this long, live alerts per
// client at most this many.
inline constexpr size_t kMaximumDepth = 64;
inline constexpr size_t kMaximumTextBytes = 64 * 1024;
inline constexpr size_t kMaximumAlertsPerClient = 64;

// Request names.
namespace request {
inline constexpr const char *kSubscribe = "subscribe";
inline constexpr const char *kLaunch = "launch";
inline constexpr const char *kOpenURL = "openURL";
inline constexpr const char *kProcessIdentifier = "pid";
inline constexpr const char *kCheckIn = "checkIn";
inline constexpr const char *kAcquireAssertion = "acquireAssertion";
inline constexpr const char *kInvalidateAssertion = "invalidateAssertion";
inline constexpr const char *kCreateAlert = "createAlert";
inline constexpr const char *kWaitForAlert = "waitForAlert";
inline constexpr const char *kCancelAlert = "cancelAlert";
// Control requests.
inline constexpr const char *kAnnounce = "announce";
inline constexpr const char *kListAlerts = "listAlerts";
inline constexpr const char *kAnswerAlert = "answerAlert";
inline constexpr const char *kDeny = "deny";
inline constexpr const char *kStatus = "status";
} // namespace request

// Keys of requests, replies and events.
namespace key {
inline constexpr const char *kRequest = "request";
inline constexpr const char *kIdentifier = "identifier";
inline constexpr const char *kOptions = "options";
inline constexpr const char *kURL = "url";
inline constexpr const char *kSensitive = "sensitive";
inline constexpr const char *kFlags = "flags";
inline constexpr const char *kReason = "reason";
inline constexpr const char *kName = "name";
inline constexpr const char *kAssertion = "assertion";
inline constexpr const char *kGranted = "granted";
inline constexpr const char *kDictionary = "dictionary";
inline constexpr const char *kTimeout = "timeout"; // seconds; 0 none
inline constexpr const char *kAlert = "alert";
inline constexpr const char *kAlerts = "alerts";
inline constexpr const char *kResponse = "response";
inline constexpr const char *kFields = "fields";
inline constexpr const char *kProcessIdentifier = "pid";
inline constexpr const char *kState = "state";
inline constexpr const char *kDisplayIdentifier = "displayIdentifier";
inline constexpr const char *kExtension = "extension";
inline constexpr const char *kKind = "kind"; // "launch" or "assertion"
inline constexpr const char *kDenied = "denied";
inline constexpr const char *kResult = "result"; // 0, or an error number
inline constexpr const char *kDescription = "description";
inline constexpr const char *kOpened = "opened";
inline constexpr const char *kEvent = "event";
inline constexpr const char *kInfo = "info";
inline constexpr const char *kSuspended = "suspended";
inline constexpr const char *kCounts = "counts";
inline constexpr const char *kRunning = "running";
inline constexpr const char *kAssertions = "assertions";
inline constexpr const char *kOpenedURLs = "openedURLs";
} // namespace key

// Launch options and alert options gantreyd reads.
inline constexpr const char *kActivateSuspendedOption = "DRPOpenApplicationOptionKeyActivateSuspended";
inline constexpr const char *kDismissOnLockOption = "DismissOnLock";             // default true
inline constexpr const char *kDontDismissOnUnlockOption = "DontDismissOnUnlock"; // default false

// Application states in state events.
inline constexpr int64_t kStateTerminated = 1;
inline constexpr int64_t kStateSuspended = 2;
inline constexpr int64_t kStateBackground = 4;
inline constexpr int64_t kStateForeground = 8;

// Keys of a state event's information (also the keys of the home-screen notification).
inline constexpr const char *kStateKey = "GNTApplicationStateKey";
inline constexpr const char *kStateExtensionKey = "DRPApplicationStateExtensionKey";
inline constexpr const char *kStateProcessIdentifierKey = "GNTApplicationStateProcessIDKey";
inline constexpr const char *kStateDisplayIdentifierKey = "GNTApplicationStateDisplayIDKey";

// Alert responses.
inline constexpr uint64_t kResponseDefault = 0;
inline constexpr uint64_t kResponseAlternate = 1;
inline constexpr uint64_t kResponseOther = 2;
inline constexpr uint64_t kResponseCancel = 3;

// Events gantreyd sends its subscribers.
inline constexpr const char *kApplicationStateEvent = "applicationState";

// What an application's launch service receives: {"Launch": options} or {"OpenURL": url}; it
// answers {"result": 0} (or an error number) once it has checked in.
inline constexpr const char *kLaunchMessageKey = "Launch";
inline constexpr const char *kOpenURLMessageKey = "OpenURL";

} // namespace gantreyd
