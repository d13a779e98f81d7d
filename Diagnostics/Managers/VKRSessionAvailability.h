// Whether a diagnostics session is open for this phone and its wrist devices: the answer the
// session availability service gives its callers, and the opening host of the URL that starts
// the diagnostics application.
//
// The answer is none, kVKRInCurrentSession when the server names the session the application
// stored as running ("currentSessionID" of "com.corvane.Diagnostics", read before the server is
// asked), or the server's new session identifier (1-128 characters of [A-Za-z0-9._-]).
//
// Invariants:
// - Each answer comes from its own session exchange: it compares the stored identifier with the one
//   this exchange returned, never with the client's shared sessionIdStr, so concurrent callers never
//   answer with each other's session.
// - The exchange is waited for at most `wait` on the platform clock; then the answer is none, the
//   time-out (-1001) is logged, and the late reply changes nothing.
// - Without a phone serial (missing, empty or no text) nothing is sent.
#pragma once

#include "VKRConnectionManager.h"

#include <foundation/clock.h>

#include <optional>
#include <string>

namespace Diagnostics {

inline constexpr const char *kVKRInCurrentSession = "IN_CURRENT_SESSION";
inline constexpr const char *kVKRCurrentSessionIDKey = "currentSessionID";
// The device-information key of the phone's own serial number.
inline constexpr const char *kVKRDeviceSerialNumberKey = "SerialNumber";
// How long one answer waits for the server.
inline constexpr platform::Duration kVKRSessionAnswerWait = std::chrono::seconds(60);

// Makes at once what the first answers would otherwise make under a one-time guard on which
// every concurrent caller queues: the paired-device registry (whose set-up waits for the
// notification broker) and the client's transport. A service calls it before it serves.
void VKRSessionAvailabilityInit(VKRConnectionManager &client = VKRConnectionManager::sharedInstance());

std::optional<std::string> getSessionID(VKRConnectionManager &client = VKRConnectionManager::sharedInstance(),
                                        platform::Duration wait = kVKRSessionAnswerWait);

} // namespace Diagnostics
