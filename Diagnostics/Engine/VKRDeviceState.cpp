/*
 * Translates session state numbers into the status texts that are reported, and command texts from
 * the server into command numbers. Both functions are plain lookups that change no shared state,
 * so threads may call them at the same time. Neither reports an error: input without an entry gets
 * a fixed fallback, so a new state or command has to be added here as well as to its enum.
 */
#include "VKRDeviceState.h"

#include <VKRClientStatus.h>
#include <VKRCommandResponse.h>

#include <utility>

namespace Diagnostics {

std::string statusToString(int state) {
    switch (state) {
    case kVKRDeviceStateIdle:
        return kVKRClientStatusIdle;
    case kVKRDeviceStateUIUpdated:
        return kVKRClientStatusUIUpdateCompleted;
    case kVKRDeviceStateTestInProgress:
        return kVKRClientStatusTestInProgress;
    case kVKRDeviceStateTestCompleted:
        return kVKRClientStatusTestCompleted;
    case kVKRDeviceStateSendResultsInProgress:
        return kVKRClientStatusSendResultsInProgress;
    case kVKRDeviceStateSendResultsCompleted:
        return kVKRClientStatusSendResultsCompleted;
    case kVKRDeviceStatePaused:
        return kVKRClientStatusPaused;
    // A failed device reports the same text as a reset one, so the status alone does not tell them
    // apart.
    case kVKRDeviceStateReset:
    case kVKRDeviceStateFailed:
        return kVKRClientStatusReset;
    case kVKRDeviceStateUnenroll:
        return kVKRClientStatusUnenroll;
    // Archived, session started and enrolled also end here, as do numbers the enum skips, such as
    // 3 and 8.
    default:
        return kVKRClientStatusUnknown;
    }
}

int serverCommandFromString(const std::string *command) {
    static const std::pair<const char *, int> kCommands[] = {
        {kVKRCommandNone, kVKRServerCommandNone},
        {kVKRCommandIdle, kVKRServerCommandIdle},
        {kVKRCommandUpdateUI, kVKRServerCommandUpdateUI},
        {kVKRCommandStartNewTest, kVKRServerCommandStartNewTest},
        {kVKRCommandSendTestResults, kVKRServerCommandSendTestResults},
        {kVKRCommandPause, kVKRServerCommandPause},
        {kVKRCommandResume, kVKRServerCommandResume},
        {kVKRCommandContinue, kVKRServerCommandContinue},
        {kVKRCommandAbort, kVKRServerCommandAbort},
        {kVKRCommandArchive, kVKRServerCommandArchive},
        {kVKRCommandExit, kVKRServerCommandExit},
        {kVKRCommandError, kVKRServerCommandError},
    };
    // Has to come before the loop, which dereferences the pointer.
    if (!command)
        return kVKRServerCommandNone;
    for (const auto &[text, number] : kCommands)
        if (*command == text)
            return number;
    return kVKRServerCommandNone;
}

} // namespace Diagnostics
