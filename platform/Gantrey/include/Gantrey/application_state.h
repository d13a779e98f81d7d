// Application-state notifications: once started, every state change gantreyd reports (a check-in,
// an application's end, a state another process announced) is posted on the process's default
// notification centre, its information dictionary holding the keys below.
#pragma once

#include <gantreyd/protocol.h>

#include <foundation/result.h>

namespace Gantrey {

inline constexpr const char *kGNTApplicationStateChangedNotification =
    "GNTApplicationStateChangedNotification";
inline constexpr const char *kGNTApplicationStateKey = gantreyd::kStateKey; // integer
// Integer: 0 for an application, otherwise an extension.
inline constexpr const char *kDRPApplicationStateExtensionKey = gantreyd::kStateExtensionKey;
inline constexpr const char *kGNTApplicationStateProcessIDKey = gantreyd::kStateProcessIdentifierKey;
inline constexpr const char *kGNTApplicationStateDisplayIDKey = gantreyd::kStateDisplayIdentifierKey;

inline constexpr int64_t kGNTApplicationStateTerminated = gantreyd::kStateTerminated;
inline constexpr int64_t kGNTApplicationStateSuspended = gantreyd::kStateSuspended;
inline constexpr int64_t kGNTApplicationStateBackground = gantreyd::kStateBackground;
inline constexpr int64_t kGNTApplicationStateForeground = gantreyd::kStateForeground;

// Starts the notifications (again after gantreyd comes back); an error when gantreyd cannot be
// reached. Starting twice is starting once.
platform::Status startApplicationStateNotifications();
void stopApplicationStateNotifications();

} // namespace Gantrey
