// The two interfaces of an activity's conversation with the paired-sync daemon: the daemon calls
// beginSyncWithOptions:completion: on the service (reply: success, error); the service reports
// activityDidCompleteSending and activityDidUpdateProgress: (a float) back.
#pragma once

#include <xpc/interface.h>

inline constexpr const char *kCNYBeginSync = "beginSyncWithOptions:completion:";
inline constexpr const char *kCNYDidCompleteSending = "activityDidCompleteSending";
inline constexpr const char *kCNYDidUpdateProgress = "activityDidUpdateProgress:";

platform::xpc::InterfaceRef CNYActivityXPCInterface();
platform::xpc::InterfaceRef CNYActivityProgressXPCInterface();
