// VKRDisplay: the status-screen operations the coordinator drives, answered by the main status
// screen for the phone and by the paired-device relay for a wrist device.
//
// Invariants (for every implementation): each operation hands its work to the main queue and
// returns; only a UI update's pause and the exit happen on the caller's thread.
#pragma once

#include <foundation/value.h>

#include <string>

namespace Diagnostics {

// The actions of an "UpdateUI" command's data.
inline constexpr const char *kVKRTestSuiteStarting = "TestSuiteStarting";
inline constexpr const char *kVKRTestSuiteComplete = "TestSuiteComplete";
inline constexpr const char *kVKRTestSuiteImage = "TestSuiteImage";

// The fields of that data.
inline constexpr const char *kVKRUIActionKey = "action";
inline constexpr const char *kVKRUIViewTitleKey = "viewTitle";
inline constexpr const char *kVKRUISuiteNameKey = "suiteName";
inline constexpr const char *kVKRUIImageNameKey = "imageName";

class VKRDisplay {
public:
    virtual ~VKRDisplay() = default;
    virtual void goToFailure(const std::string &message) = 0;
    virtual void goToWaiting() = 0;
    // `data` is the command's data object as the server sent it; the caller sleeps afterwards
    // (1 s after a suite start, 2 s after a completion with a progress other than 0).
    virtual void goToUIUpdate(const platform::Value &data, double progress) = 0;
    virtual void setProgress(double progress) = 0;
    virtual void goToArchived() = 0;
    virtual void goToUnenroll() = 0;
    virtual void goToExit() = 0;
};

// A field of the data that counts only when it is text.
const std::string *VKRUITextField(const platform::Value &data, const char *key);

} // namespace Diagnostics
