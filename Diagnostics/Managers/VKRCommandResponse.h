// A status reply's "statusResponse": the command the server gives one device, with its test,
// data and progress. A field whose key fails its test stays empty.
#pragma once

#include "VKRModel.h"

#include <optional>
#include <string>

namespace Diagnostics {

// The commands a status reply can carry; an unknown one counts as "None".
inline constexpr const char *kVKRCommandNone = "None";
inline constexpr const char *kVKRCommandIdle = "Idle";
inline constexpr const char *kVKRCommandUpdateUI = "UpdateUI";
inline constexpr const char *kVKRCommandStartNewTest = "StartNewTest";
inline constexpr const char *kVKRCommandSendTestResults = "SendTestResults";
inline constexpr const char *kVKRCommandPause = "Pause";
inline constexpr const char *kVKRCommandResume = "Resume";
inline constexpr const char *kVKRCommandContinue = "Continue";
inline constexpr const char *kVKRCommandAbort = "Abort";
inline constexpr const char *kVKRCommandArchive = "Archive";
inline constexpr const char *kVKRCommandExit = "Exit";
inline constexpr const char *kVKRCommandError = "Error";

class VKRCommandResponse : public VKRModel {
public:
    VKRCommandResponse() = default;
    // "deviceId" and "command" only as non-empty text, "testId" and "progress" only as numbers,
    // "data" only as a non-empty object.
    explicit VKRCommandResponse(const platform::Value &dictionary);

    std::optional<std::string> deviceId;
    std::optional<std::string> command;
    std::optional<platform::Value> testId;
    std::optional<platform::Value> data;
    std::optional<platform::Value> progress;
};

} // namespace Diagnostics
