// The session states of a device under test and the server's commands, with the texts each is
// reported or read as.
#pragma once

#include <string>
#include <string_view>

namespace Diagnostics {

enum VKRDeviceState : int {
    kVKRDeviceStateFailed = -1,
    kVKRDeviceStateArchived = 0,
    kVKRDeviceStateSessionStarted = 1,
    kVKRDeviceStateEnrolled = 2,
    kVKRDeviceStateIdle = 4,
    kVKRDeviceStateUIUpdated = 5,
    kVKRDeviceStateTestInProgress = 6,
    kVKRDeviceStateTestCompleted = 7,
    kVKRDeviceStateSendResultsInProgress = 9,
    kVKRDeviceStateSendResultsCompleted = 10,
    kVKRDeviceStatePaused = 11,
    kVKRDeviceStateReset = 12,
    kVKRDeviceStateUnenroll = 13,
};

enum VKRServerCommand : int {
    kVKRServerCommandError = -1,
    kVKRServerCommandNone = 0,
    kVKRServerCommandIdle = 1,
    kVKRServerCommandUpdateUI = 2,
    kVKRServerCommandStartNewTest = 3,
    kVKRServerCommandSendTestResults = 4,
    kVKRServerCommandPause = 5,
    kVKRServerCommandResume = 6,
    kVKRServerCommandContinue = 7,
    kVKRServerCommandAbort = 8,
    kVKRServerCommandArchive = 9,
    kVKRServerCommandExit = 10,
};

// The status text reported for a state ("unknown" for any other number).
std::string statusToString(int state);
// The command number of a reply's text; any other text, and none, give 0.
int serverCommandFromString(const std::string *command);

} // namespace Diagnostics
