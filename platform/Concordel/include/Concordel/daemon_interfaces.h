// The paired-sync daemon's three endpoints and their interfaces: the tool endpoint (ordered
// descriptions, a start with options, clearing the resume context), the connection endpoint (a
// start) and the progress endpoint (the current state; reports the daemon sends its clients).
#pragma once

#include <xpc/interface.h>

inline constexpr const char *kCNYToolServiceName = "com.corvane.concordeld.tool";
inline constexpr const char *kCNYConnectionServiceName = "com.corvane.concordeld.connection";
inline constexpr const char *kCNYProgressServiceName = "com.corvane.concordeld.progress";

inline constexpr const char *kCNYToolEntitlement = "com.corvane.concordel.tool";
inline constexpr const char *kCNYClientEntitlement = "com.corvane.concordel.client";
inline constexpr const char *kCNYProgressObserverEntitlement = "com.corvane.concordel.progressObserver";

// Tool and connection operations.
inline constexpr const char *kCNYGetOrderedActivityInfos = "getOrderedActivityInfosWithCompletion:";
inline constexpr const char *kCNYStartSyncWithOptions = "startSyncWithOptions:";
inline constexpr const char *kCNYClearCurrentResumeContext = "clearCurrentResumeContext";
// Progress server: reply (state, label or null, activity progress, total progress, null).
inline constexpr const char *kCNYGetCurrentState = "getCurrentStateWithCompletion:";
// Progress client calls: (next label or null, finished label or null, error value or null).
inline constexpr const char *kCNYScheduledActivityChanged = "scheduledActivityChanged:fromActivity:error:";
inline constexpr const char *kCNYScheduledActivityProgressChanged =
    "scheduledActivityProgressChanged:totalProgress:";
inline constexpr const char *kCNYScheduledActivitiesDidComplete = "scheduledActivitiesDidComplete";
inline constexpr const char *kCNYScheduledActivitiesProgressStateChanged =
    "scheduledActivitiesProgressStateChanged:";
inline constexpr const char *kCNYNoteClientNotEntitled = "noteClientNotEntitled:";

platform::xpc::InterfaceRef CNYToolInterfaceXPCInterface();
platform::xpc::InterfaceRef CNYConnectionXPCInterface();
platform::xpc::InterfaceRef CNYProgressServerXPCInterface();
platform::xpc::InterfaceRef CNYProgressClientXPCInterface();
