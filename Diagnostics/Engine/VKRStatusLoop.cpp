// The status loop of one device: its report, the server's command and the handlers with their
// guards.
#include "VKRCoordinator.h"
#include "VKRTestManager.h"
#include "VKRTestOperation.h"

#include <VKRClientStatus.h>
#include <VKRConnectionManager.h>
#include <VKRLocalizationBundle.h>
#include <VKRLogging.h>

#include <foundation/clock.h>

#include <initializer_list>

namespace Diagnostics {
namespace {

// Reads the state once, so the whole list is checked against one value even if another thread
// changes the state meanwhile.
bool inStates(const std::shared_ptr<VKRDevice> &device, std::initializer_list<int> states) {
    int state = device->state;
    for (int allowed : states)
        if (state == allowed)
            return true;
    return false;
}

// The fallback covers two cases: a value that is absent, and one that is present but does not
// convert to a number.
double numberOr(const std::optional<platform::Value> &value, double fallback) {
    if (!value)
        return fallback;
    return value->asDouble().value_or(fallback);
}

} // namespace

// Runs one device's exchange with the server until its session goes stale or carryOutCommand
// returns false. Each round sends the current state, then carries out the one command that comes
// back, so a handler reports its outcome by the state it leaves for the next round.
void VKRCoordinator::runLoopForDevice(const std::shared_ptr<VKRDevice> &device) {
    for (;;) {
        if (stale())
            return;
        // Unenrolling just sets the state. The request that follows reports it, and
        // getNextCommandWithDevice then answers with an exit command, which ends the loop.
        if (device->unenrolled)
            unenrollWithDevice(device);
        auto reply = getNextCommandWithDevice(device);
        // Staleness is checked again because the request can take long; a command that arrives for
        // a session that has ended must not touch the device.
        if (stale() || !carryOutCommand(device, reply))
            return;
    }
}

// Returns whether the loop goes on: archive, exit and error end it, and the other commands,
// unknown ones included, keep it running.
bool VKRCoordinator::carryOutCommand(const std::shared_ptr<VKRDevice> &device,
                                     const std::shared_ptr<VKRCommandResponse> &reply) {
    if (reply) {
        if (auto display = device->display())
            display->setProgress(numberOr(reply->progress, 0));
    }
    int command = serverCommandFromString(reply && reply->command ? &*reply->command : nullptr);
    // Handlers receive an empty dictionary when the reply has no data, so they can look up keys
    // without testing for absence first.
    auto data = reply && reply->data ? *reply->data : platform::Value::dictionary();
    // Taken before the handler runs, as a handler may clear the counter through passedGuard. With
    // 2 rounds before and a passed guard the counter is 0, which is not above 2, so no pause
    // follows; a rise from 2 to 3 brings the pause.
    int errorRoundsBefore = device->errorRounds;
    // The counter survives just an unbroken run of continue commands. It is cleared before the
    // switch, so a backoff inside the chosen handler already starts from 0.
    if (command != kVKRServerCommandContinue && device->fibinocciCounter > 0)
        device->fibinocciCounter = 0;
    switch (command) {
    case kVKRServerCommandNone:
        handleErrorForDevice(device, false);
        break;
    case kVKRServerCommandIdle:
        idleWithDevice(device, data);
        break;
    case kVKRServerCommandUpdateUI:
        updateUIWithDevice(device, data, numberOr(reply->progress, 0));
        break;
    case kVKRServerCommandStartNewTest:
        startNewTest(reply->testId ? reply->testId->asInt64() : std::nullopt, device, data);
        break;
    case kVKRServerCommandSendTestResults:
        sendTestResultsWithDevice(device, data);
        break;
    case kVKRServerCommandPause:
        pauseWithDevice(device, data);
        break;
    case kVKRServerCommandResume:
        resumeWithDevice(device, data);
        break;
    case kVKRServerCommandContinue:
        continueWithDevice(device, data);
        break;
    case kVKRServerCommandAbort:
        abortWithDevice(device, data);
        break;
    case kVKRServerCommandArchive:
        archiveWithDevice(device, data);
        return false;
    case kVKRServerCommandExit:
        exitWithDevice(device);
        return false;
    case kVKRServerCommandError:
        return false;
    default:
        handleErrorForDevice(device, false);
        break;
    }
    if (!stale() && device->errorRounds > errorRoundsBefore)
        pauseAfterErrorRound(device);
    return true;
}

// Sends one status and turns each outcome into a reply the loop can act on: the server's own, a
// local exit for an unenrolled device, or a local "none" when the request failed, which
// carryOutCommand sends to the error handler.
std::shared_ptr<VKRCommandResponse>
VKRCoordinator::getNextCommandWithDevice(const std::shared_ptr<VKRDevice> &device) {
    VKRClientStatus status;
    status.deviceId = device->deviceID();
    status.clientStatus = statusToString(device->state);
    auto test = device->currentTest();
    // Without a current test the status names no test and its progress is 0.
    if (test)
        status.currentTest = std::to_string(test->testID());
    status.progress = platform::Value(test ? test->progress() : 0.0);

    auto &client = VKRConnectionManager::sharedInstance();
    std::optional<platform::Error> error;
    auto reply = client.sendClientStatus(status, &error);
    // The server's answer is dropped here, and so is a failure to send: once the unenrolled state
    // has been sent, the device leaves in either case. This must stay ahead of the network check,
    // or a failed send would start the retry handling first.
    if (device->state == kVKRDeviceStateUnenroll) {
        auto exit = std::make_shared<VKRCommandResponse>();
        exit->deviceId = device->deviceID();
        exit->command = kVKRCommandExit;
        exit->progress = platform::Value(-1);
        return exit;
    }
    // The retry sends the same status object, built before the first attempt. The old error is
    // cleared first, so after a retry that succeeds the check below does not see the earlier
    // failure.
    checkNetworkError(error ? error->code() : 0, [&] {
        error.reset();
        reply = client.sendClientStatus(status, &error);
    });
    if (error) {
        VKRLogf(kVKRLogError, "[ERROR] %@", error->description());
        auto none = std::make_shared<VKRCommandResponse>();
        none->deviceId = device->deviceID();
        none->command = kVKRCommandNone;
        return none;
    }
    return reply;
}

// Called by handlers once the command has proved valid for the device's state; it ends the run of
// retries and error rounds. A stale caller changes nothing, so an old loop cannot clear the
// counters of a newer one.
void VKRCoordinator::passedGuard(const std::shared_ptr<VKRDevice> &device) {
    if (stale())
        return;
    device->retries = 0;
    device->errorRounds = 0;
}

void VKRCoordinator::idleWithDevice(const std::shared_ptr<VKRDevice> &device, const platform::Value &) {
    // Idle itself is not in the list: a device that is already idle is kept waiting by continue,
    // and a second idle command goes to the error handler.
    if (!inStates(device,
                  {kVKRDeviceStateUIUpdated, kVKRDeviceStateSendResultsCompleted, kVKRDeviceStateReset}))
        return handleErrorForDevice(device, false);
    // Dropping the test makes the next status go out without a test number and with progress 0.
    device->setCurrentTest(nullptr);
    VKRLogf(kVKRLogInfo, "[IDLE] (%@)", device->logSerial());
    setState(device, kVKRDeviceStateIdle);
    passedGuard(device);
    if (auto display = device->display())
        display->goToWaiting();
    backoffForDevice(device, false);
}

void VKRCoordinator::updateUIWithDevice(const std::shared_ptr<VKRDevice> &device, const platform::Value &data,
                                        double progress) {
    if (!inStates(device,
                  {kVKRDeviceStateIdle, kVKRDeviceStateUIUpdated, kVKRDeviceStateSendResultsCompleted}))
        return handleErrorForDevice(device, false);
    if (auto display = device->display())
        display->goToUIUpdate(data, progress);
    // The screen's pause after a suite starts or completes is the caller's, so the server sees the
    // new state only once the user could see it.
    const auto *action = VKRUITextField(data, kVKRUIActionKey);
    // A missing progress arrives here as 0, so a completed suite without progress gets no pause,
    // while with progress 1 it gets two seconds. A starting suite waits one second whatever its
    // progress.
    if (action && *action == kVKRTestSuiteStarting)
        platform::Clock::sleepFor(std::chrono::seconds(1));
    else if (action && *action == kVKRTestSuiteComplete && progress != 0)
        platform::Clock::sleepFor(std::chrono::seconds(2));
    // The session may have ended during the sleep, in which case the state must stay as it is.
    if (stale())
        return;
    setState(device, kVKRDeviceStateUIUpdated);
    passedGuard(device);
    VKRLogf(kVKRLogInfo, "[UPDATE UI] (%@)", device->logSerial());
}

// Starts the test and waits for a limited time. A test that completes within kVKRStartWait goes
// straight to TestCompleted; a longer one is reported as in progress, and later continue commands
// find out when it has finished.
void VKRCoordinator::startNewTest(const std::optional<int64_t> &testID,
                                  const std::shared_ptr<VKRDevice> &device, const platform::Value &data) {
    if (!inStates(device,
                  {kVKRDeviceStateIdle, kVKRDeviceStateUIUpdated, kVKRDeviceStateSendResultsCompleted}))
        return handleErrorForDevice(device, false);
    auto &manager = VKRTestManager::sharedInstance();
    // Checked before the start because startTest returns false for an unknown number and never
    // runs the completion; the wait below would then run out and the device would report a test
    // that does not exist.
    if (!testID || !manager.tests().count(*testID))
        return handleErrorForDevice(device, true);
    platform::Semaphore started(0);
    // The completion is kept inside the test, which may outlive this call, so it holds the device
    // weakly and does not prolong its life.
    std::weak_ptr<VKRDevice> weak = device;
    // The completion does two jobs: the semaphore ends the wait below, and the timer signal serves
    // a loop that has gone on to its backoff. finish() marks the test finished before calling it,
    // so continueWithDevice then sees isFinished() as true.
    manager.startTest(*testID, device, data, [started, weak]() mutable {
        started.signal();
        if (auto owner = weak.lock())
            owner->signalBackoffTimer();
    });
    bool inTime = started.wait(kVKRStartWait);
    if (stale())
        return;
    passedGuard(device);
    if (inTime) {
        setState(device, kVKRDeviceStateTestCompleted);
    } else {
        setState(device, kVKRDeviceStateTestInProgress);
        backoffForDevice(device, true);
    }
    VKRLogf(kVKRLogInfo, "[START NEW TEST] (%@)", device->logSerial());
}

// Lists the device as sending, starts the upload through the overload that takes a callback, and
// waits up to kVKRUploadWait. An upload that takes longer is followed by continueWithDevice
// through the list and uploadFailed.
void VKRCoordinator::sendTestResultsWithDevice(const std::shared_ptr<VKRDevice> &device,
                                               const platform::Value &) {
    if (!inStates(device, {kVKRDeviceStateTestCompleted}))
        return handleErrorForDevice(device, false);
    auto identifier = device->deviceID();
    // The entry goes in before the upload starts, so even a callback that runs at once finds it to
    // remove.
    if (identifier) {
        std::lock_guard lock(sendingMutex_);
        devicesSendingFiles_.push_back(*identifier);
    }
    platform::Semaphore reported(0);
    std::weak_ptr<VKRDevice> weak = device;
    auto self = shared_from_this();
    const uint64_t session = callerSession();
    sendTestResultsWithDevice(device, [self, identifier, reported, weak,
                                       session](const std::optional<platform::Error> &error) mutable {
        auto owner = weak.lock();
        if (error)
            VKRLogf(kVKRLogWarning, "[FILE] Error sending file: %@", error->localizedDescription());
        // An answer that belongs to an earlier session must not overwrite the outcome of the
        // current one; a session number of 0 skips that check. The list entry is removed and the
        // semaphore signalled either way.
        if (owner && (session == 0 || session == self->session()))
            owner->uploadFailed = error.has_value();
        // This must come after uploadFailed is set: continueWithDevice reads that flag as soon as
        // isSendingFiles turns false. One entry is erased per callback, so if the same identifier
        // is listed twice, the other upload still counts.
        if (identifier) {
            std::lock_guard lock(self->sendingMutex_);
            auto &sending = self->devicesSendingFiles_;
            auto found = std::find(sending.begin(), sending.end(), *identifier);
            if (found != sending.end())
                sending.erase(found);
        }
        reported.signal();
        if (owner)
            owner->signalBackoffTimer();
    });
    bool inTime = reported.wait(kVKRUploadWait);
    if (stale())
        return;
    passedGuard(device);
    if (!inTime) {
        setState(device, kVKRDeviceStateSendResultsInProgress);
        backoffForDevice(device, true);
    } else if (device->uploadFailed) {
        // The results did not reach the server: the test's results are still to be sent, and the
        // server learns so from the state, not from a success it did not get.
        setState(device, kVKRDeviceStateTestCompleted);
        handleErrorForDevice(device, false);
    } else {
        setState(device, kVKRDeviceStateSendResultsCompleted);
    }
    VKRLogf(kVKRLogInfo, "[SEND TEST RESULTS] (%@)", device->logSerial());
}

// Pausing changes the reported state and does not stop the test object, so the test may finish
// meanwhile; resumeWithDevice checks for that.
void VKRCoordinator::pauseWithDevice(const std::shared_ptr<VKRDevice> &device, const platform::Value &) {
    if (!inStates(device, {kVKRDeviceStateTestInProgress, kVKRDeviceStateTestCompleted}))
        return handleErrorForDevice(device, false);
    setState(device, kVKRDeviceStatePaused);
    passedGuard(device);
    backoffForDevice(device, false);
    VKRLogf(kVKRLogInfo, "[PAUSE] (%@)", device->logSerial());
}

void VKRCoordinator::resumeWithDevice(const std::shared_ptr<VKRDevice> &device, const platform::Value &) {
    if (!inStates(device, {kVKRDeviceStatePaused}))
        return handleErrorForDevice(device, false);
    auto test = device->currentTest();
    // A test that finished during the pause skips the in-progress state and the backoff, so the
    // next status reports its completion at once.
    if (test && test->isFinished()) {
        setState(device, kVKRDeviceStateTestCompleted);
    } else {
        backoffForDevice(device, false);
        setState(device, kVKRDeviceStateTestInProgress);
    }
    passedGuard(device);
    VKRLogf(kVKRLogInfo, "[RESUME] (%@)", device->logSerial());
}

// Continue means there is nothing new to do. The device backs off in its present state, unless a
// running test or upload has ended since the last round; then the state moves on without a wait,
// so the server hears of it in the next status.
void VKRCoordinator::continueWithDevice(const std::shared_ptr<VKRDevice> &device, const platform::Value &) {
    switch (device->state) {
    case kVKRDeviceStateTestInProgress: {
        auto test = device->currentTest();
        if (test && test->isFinished())
            setState(device, kVKRDeviceStateTestCompleted);
        else
            backoffForDevice(device, false);
        break;
    }
    case kVKRDeviceStateSendResultsInProgress:
        // With the upload over, uploadFailed decides: a failure returns the device to
        // TestCompleted, from where the results can be sent again, and a success gives
        // SendResultsCompleted.
        if (isSendingFiles(device->deviceID()))
            backoffForDevice(device, false);
        else
            setState(device, device->uploadFailed ? kVKRDeviceStateTestCompleted
                                                  : kVKRDeviceStateSendResultsCompleted);
        break;
    case kVKRDeviceStateIdle:
    case kVKRDeviceStateUIUpdated:
    case kVKRDeviceStateSendResultsCompleted:
    case kVKRDeviceStatePaused:
        backoffForDevice(device, false);
        break;
    // TestCompleted ends up here too: a finished test leaves that state through the send or pause
    // command, not through continue.
    default:
        return handleErrorForDevice(device, false);
    }
    passedGuard(device);
    VKRLogf(kVKRLogInfo, "[CONTINUE] (%@)", device->logSerial());
}

void VKRCoordinator::abortWithDevice(const std::shared_ptr<VKRDevice> &device, const platform::Value &) {
    if (!inStates(device, {kVKRDeviceStateTestInProgress}))
        return handleErrorForDevice(device, false);
    setState(device, kVKRDeviceStateIdle);
    device->errorRounds = 0;
    signalDeviceForExit(device);
    if (auto display = device->display())
        display->goToWaiting();
    VKRLogf(kVKRLogInfo, "[ABORT] (%@)", device->logSerial());
}

// Has no state guard, so archiving is accepted from any state. carryOutCommand ends the loop
// afterwards; in the background the device is taken through the exit as well.
void VKRCoordinator::archiveWithDevice(const std::shared_ptr<VKRDevice> &device, const platform::Value &) {
    setState(device, kVKRDeviceStateArchived);
    if (auto display = device->display())
        display->goToArchived();
    VKRLogf(kVKRLogInfo, "[ARCHIVE] (%@)", device->logSerial());
    if (inBackground)
        exitWithDevice(device);
}

void VKRCoordinator::unenrollWithDevice(const std::shared_ptr<VKRDevice> &device) {
    setState(device, kVKRDeviceStateUnenroll);
    VKRLogf(kVKRLogInfo, "[UNENROLL] (%@)", device->logSerial());
}

bool VKRCoordinator::isSendingFiles(const std::optional<std::string> &deviceID) const {
    if (!deviceID)
        return false;
    // The lock is needed because upload callbacks erase entries while a status loop may be
    // searching the list.
    std::lock_guard lock(sendingMutex_);
    return std::find(devicesSendingFiles_.begin(), devicesSendingFiles_.end(), *deviceID) !=
           devicesSendingFiles_.end();
}

} // namespace Diagnostics
