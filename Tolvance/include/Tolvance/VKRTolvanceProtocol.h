// The session availability service's face: its XPC name, the entitlement its callers need and its
// one operation, checkAvailabilityWithReply:, whose reply block takes a text or none (nil).
#pragma once

#include <xpc/interface.h>

namespace Tolvance {

inline constexpr const char *kTolvanceServiceName = "com.corvane.Tolvance";
// Only boolean true counts; every other caller is refused at the connection.
inline constexpr const char *kTolvanceClientEntitlement = "com.corvane.Tolvance.client";
inline constexpr const char *kCheckAvailabilityWithReply = "checkAvailabilityWithReply:";

platform::xpc::InterfaceRef VKRTolvanceProtocol();

} // namespace Tolvance
