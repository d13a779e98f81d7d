// The body of a status report: the device, its status value, the current test and its progress.
// Written with all four keys, a missing field as JSON null.
#pragma once

#include "VKRModel.h"

#include <optional>
#include <string>

namespace Diagnostics {

// The status values a device reports.
inline constexpr const char *kVKRClientStatusIdle = "Idle";
inline constexpr const char *kVKRClientStatusUIUpdateCompleted = "UIUpdateCompleted";
inline constexpr const char *kVKRClientStatusTestInProgress = "TestInProgress";
inline constexpr const char *kVKRClientStatusTestCompleted = "TestCompleted";
inline constexpr const char *kVKRClientStatusSendResultsInProgress = "SendResultsInProgress";
inline constexpr const char *kVKRClientStatusSendResultsCompleted = "SendResultsCompleted";
inline constexpr const char *kVKRClientStatusPaused = "Paused";
inline constexpr const char *kVKRClientStatusReset = "Reset";
inline constexpr const char *kVKRClientStatusUnenroll = "Unenroll";
inline constexpr const char *kVKRClientStatusUnknown = "unknown";

class VKRClientStatus : public VKRModel {
public:
    platform::Value dictionary() const override;

    std::optional<std::string> deviceId;
    std::optional<std::string> clientStatus;
    std::optional<std::string> currentTest; // the test's number in decimal, none when no test runs
    std::optional<platform::Value> progress;
};

} // namespace Diagnostics
