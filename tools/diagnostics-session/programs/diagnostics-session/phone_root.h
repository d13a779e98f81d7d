// The phone's device root as a session needs it: the phone's facts, the server preferences, the
// stub tests' rules, the application's record, launcher configuration and entitlements, and the
// entitled opener's entitlements.
#pragma once

#include "session_plan.h"

#include <string>

namespace diagnostics_session {

// In the current DEVICE_ROOT; false with the reason printed.
bool layOutPhone(const SessionPlan &plan, const std::string &serverBase);
// The entitlements of `program` in this build's table ("<source>/etc/xpc/entitlements.plist").
platform::Value shippedEntitlements(const std::string &program);
// A property list the launcher and the entitlement lookup trust (0644 in a 0755 folder).
bool writeTrusted(const std::string &devicePath, const platform::Value &value);

} // namespace diagnostics_session
