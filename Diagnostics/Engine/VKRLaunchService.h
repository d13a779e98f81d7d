// VKRLaunchService: the application's launch service, the door through which it is opened. A
// launch request is {"OpenURL": url} (or {"Launch": options}) as the platform's launcher sends it;
// only a caller holding "com.corvane.Diagnostics.open-url" (boolean true) is served, anyone else is
// refused and logged, so no local process can start a session by itself. The source application is
// the caller's "application-identifier".
#pragma once

#include <foundation/clock.h>
#include <foundation/result.h>
#include <foundation/value.h>

#include <xpc/listener.h>

#include <functional>
#include <optional>
#include <string>

namespace Diagnostics {

inline constexpr const char *kVKRApplicationIdentifier = "com.corvane.Diagnostics";
inline constexpr const char *kVKRLaunchServiceName = "com.corvane.Diagnostics.openURL";
inline constexpr const char *kVKROpenURLEntitlement = "com.corvane.Diagnostics.open-url";
inline constexpr const char *kVKRApplicationIdentifierEntitlement = "application-identifier";
inline constexpr const char *kVKRLaunchOpenURLKey = "OpenURL";
inline constexpr const char *kVKRLaunchOptionsKey = "Launch";
inline constexpr const char *kVKRLaunchResultKey = "result";

// What one launch request asks, judged against its caller's entitlements.
struct VKRLaunchDecision {
    int result = 0; // 0 taken; EPERM refused; EINVAL no request
    std::optional<std::string> url;
    std::string sourceApplication;
    std::string refusal; // why it was not taken
};

VKRLaunchDecision VKRJudgeLaunchRequest(const platform::Value &message, const platform::Value &entitlements);

// Serves the launch service; each URL taken goes to `open` on the main queue.
using VKROpenURLHandler = std::function<void(const std::string &url, const std::string &sourceApplication)>;
platform::Result<platform::xpc::ListenerRef> VKRStartLaunchService(VKROpenURLHandler open);

// The caller's side: sends {"OpenURL": url} to a launch service and answers its result (0 opened, an
// error number otherwise; ECONNREFUSED when the service closed the connection without one).
platform::Result<int> VKRSendOpenURL(const std::string &service, const std::string &url,
                                     platform::Duration timeout);

} // namespace Diagnostics
