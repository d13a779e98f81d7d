// The waits of the loops: errors and their escalation, the back-off, the network, the exit and
// the upload of a test's results.
#include "VKRCoordinator.h"
#include "VKRTestOperation.h"

#include <VKRConnectionManager.h>
#include <VKRLocalizationBundle.h>
#include <VKRLogging.h>
#include <VKRResults.h>
#include <VKRResultsObject.h>

#include <dispatch/queue.h>

#include <foundation/path.h>

#include <algorithm>

namespace Diagnostics {
namespace {

bool isRemote(const std::shared_ptr<VKRDevice> &device) {
    return device->className() == "VKRRemoteTellisDevice";
}

} // namespace

// Escalates through retries: at 0 a plain error only sets it to 1, at 1 it resets the device and
// sets 2, at 2 it marks the device failed and shows the failure. A critical error takes the reset
// branch whatever the count.
void VKRCoordinator::handleErrorForDevice(const std::shared_ptr<VKRDevice> &device, bool critical) {
    // Copied before setState, so the log names the state the error occurred in.
    auto state = std::to_string(device->state.load());
    ++device->errorRounds;
    if (device->retries == 0 && !critical) {
        device->retries = 1;
        VKRLogf(kVKRLogInfo, "[ERROR RETRY] (%@) state: %@", device->logSerial(), state);
    } else if (device->retries == 1 || critical) {
        device->retries = 2;
        setState(device, kVKRDeviceStateReset);
        auto test = device->currentTest();
        VKRLogf(kVKRLogInfo, "Error with test %@",
                test ? std::to_string(test->testID()) : std::string("(null)"));
        VKRLogf(kVKRLogInfo, "[ERROR RETRY] (%@) state: %@", device->logSerial(), state);
    } else {
        setState(device, kVKRDeviceStateFailed);
        if (auto display = device->display())
            display->goToFailure(VKRApplicationString("TESTING_FINAL_ERROR"));
        VKRLogf(kVKRLogInfo, "[ERROR] (%@) state: %@", device->logSerial(), state);
    }
}

// Interruptible waits follow a table: counter 3 gives 2 s, 6 gives 8 s, and 7 or more stays at 13
// s, which also keeps the index inside the array. Negative counters count as 0. Other waits last 1
// s.
platform::Duration VKRCoordinator::backoffLength(int counter, bool interruptible) {
    if (!interruptible)
        return std::chrono::seconds(1);
    static constexpr int kSeconds[] = {1, 1, 1, 2, 3, 5, 8};
    if (counter >= 7)
        return std::chrono::seconds(13);
    return std::chrono::seconds(kSeconds[std::max(counter, 0)]);
}

// Raises interruptibleState just for the wait: that flag lets signalDeviceForExit cancel the test
// and the device's network tasks. Counters 1 to 7 give interruptible waits of 1, 1, 2, 3, 5, 8 and
// 13 s.
void VKRCoordinator::backoffForDevice(const std::shared_ptr<VKRDevice> &device, bool interruptible) {
    device->interruptibleState = interruptible;
    auto timer = device->newBackoffTimer();
    if (device->fibinocciCounter == 0)
        device->fibinocciCounter = 1;
    timer.wait(backoffLength(device->fibinocciCounter, interruptible));
    device->interruptibleState = false;
    if (stale())
        return;
    ++device->fibinocciCounter;
}

// A failing server answers at once, so without a pause the loop would poll it as fast as it
// answers; the pause grows over consecutive error rounds and the exit cuts it short.
void VKRCoordinator::pauseAfterErrorRound(const std::shared_ptr<VKRDevice> &device) {
    if (device->unenrolled)
        return;
    auto timer = device->newBackoffTimer();
    timer.wait(backoffLength(device->errorRounds, true));
}

bool VKRCoordinator::isNetworkErrorCode(int64_t code) {
    static constexpr int64_t kCodes[] = {-2000, -1200, -1021, -1020, -1019, -1014, -1010, -1009,
                                         -1008, -1006, -1005, -1004, -1003, -1002, -1001};
    return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

// Calls reconnect at most once and before returning, so callers may capture locals by reference.
// Code 0 and a stale session skip it; a non-network code goes straight to it. A network code first
// gets up to 11 rounds with 10 one-second sleeps between them, so about 10 s pass even when the
// network is reachable throughout.
void VKRCoordinator::checkNetworkError(int64_t code, const std::function<void()> &reconnect) {
    if (code == 0)
        return;
    if (isNetworkErrorCode(code)) {
        for (int round = 0; round < 11; ++round) {
            if (!networkReachable()) {
                showNetworkDetectionViewControllerForType(kVKRNetworkTypeAny);
                // The prompt's wait can also end because of a stop or a stale session, so
                // reachability is asked again.
                if (networkReachable())
                    break;
            }
            if (round < 10)
                platform::Clock::sleepFor(std::chrono::seconds(1));
            if (stale())
                return;
        }
    }
    if (!stale())
        reconnect();
}

bool VKRCoordinator::wifiReachable() const {
    std::lock_guard lock(networkMutex_);
    return reachabilityStatus_ == 1;
}

bool VKRCoordinator::networkReachable() const {
    std::lock_guard lock(networkMutex_);
    return reachabilityStatus_ != 0;
}

// Blocks without a time limit until the wanted network is there, the coordinator stops or the
// session is stale, so callers have to check which it was.
void VKRCoordinator::showNetworkDetectionViewControllerForType(int networkType) {
    std::unique_lock lock(networkMutex_);
    auto reachable = [this, networkType] {
        return networkType == kVKRNetworkTypeWiFi ? reachabilityStatus_ == 1 : reachabilityStatus_ != 0;
    };
    if (reachable())
        return;
    presentedNetworkType_ = networkType;
    auto prompt = prompt_;
    ++networkWaiters_;
    // The prompt is called without the lock, so reachabilityChanged can run meanwhile. A change in
    // that gap is not lost, since the wait tests its condition before sleeping.
    lock.unlock();
    VKRLogf(kVKRLogError, "Network Connection Disabled");
    if (prompt)
        prompt->showNetworkDisconnect(networkType);
    lock.lock();
    networkChanged_.waitUntil(lock, platform::kForever, [&] { return reachable() || stopping_ || stale(); });
    // With two threads waiting, the first to leave counts down to 1 and keeps the prompt up; the
    // second reaches 0 and hides it.
    bool last = --networkWaiters_ == 0;
    lock.unlock();
    VKRLogf(kVKRLogError, "Network Connection Enabled");
    if (prompt && last)
        prompt->hideNetworkDisconnect();
}

void VKRCoordinator::reachabilityChanged(int status) {
    std::lock_guard lock(networkMutex_);
    reachabilityStatus_ = status;
    // Wakes all waiters, as they may want different networks: status 2 frees a wait for any
    // network, while a Wi-Fi wait goes back to sleep.
    networkChanged_.notifyAll();
}

void VKRCoordinator::signalDeviceForExit(const std::shared_ptr<VKRDevice> &device) {
    if (device->interruptibleState) {
        if (auto test = device->currentTest())
            test->cancel();
        if (auto identifier = device->deviceID())
            VKRConnectionManager::sharedInstance().cancelTasksForDeviceID(*identifier);
    }
    device->wakeWaits();
}

void VKRCoordinator::exitWithDevice(const std::shared_ptr<VKRDevice> &device) {
    auto display = device->display();
    if (!networkReachable() && display)
        display->goToExit();
    if (devices().size() > 1) {
        if (device->className() == "VKRDevice") {
            VKRLogf(kVKRLogInfo, "[EXIT] Waiting for remote devices");
            // The result is ignored, so the exit goes on after kVKRExitWait even if no signal
            // came.
            allowDeviceExitSemaphore_.wait(kVKRExitWait);
            if (stale())
                return;
        } else if (device->className() == "VKRRemoteTellisDevice") {
            removeDevice(device);
        }
    }
    VKRLogf(kVKRLogInfo, "[EXIT] (%@)", device->logSerial());
    if (display)
        display->goToExit();
    // Counted again after the removal above: with a phone and two wrist devices, the first wrist
    // leaves 2 and does not signal, the second leaves 1 and releases the phone.
    if (devices().size() <= 1)
        allowDeviceExitSemaphore_.signal();
}

void VKRCoordinator::sendTestResultsWithDevice(
    const std::shared_ptr<VKRDevice> &device,
    std::function<void(const std::optional<platform::Error> &)> completion) {
    auto test = device->currentTest();
    VKRResults results;
    results.deviceId = device->deviceID();
    if (test) {
        results.test = platform::Value(test->testID());
        results.results = test->results();
        // A record goes in place of the results, except that a relayed test's own results, which
        // the record never learns, go when there are any.
        if (auto record = test->dovrelResults()) {
            const auto *relayed = results.results ? results.results->asDictionary() : nullptr;
            if (!isRemote(device) || !relayed || relayed->empty())
                results.results = record->dictionary();
        }
    }
    auto path = test ? test->resultsFilename() : std::nullopt;
    auto &client = VKRConnectionManager::sharedInstance();
    if (!path) {
        std::optional<platform::Error> error;
        bool accepted = client.sendResultsObject(results, &error);
        checkNetworkError(error ? error->code() : 0, [&] {
            error.reset();
            accepted = client.sendResultsObject(results, &error);
        });
        // A refusal may come without an error; it gets one here, because completion reports
        // success as no error.
        if (!accepted && !error)
            error = platform::Error::make(kVKRFieldDiagnosticsErrorDomain, kVKRResultsNotAcceptedError,
                                          "Results not accepted");
        completion(error);
        return;
    }
    showNetworkDetectionViewControllerForType(kVKRNetworkTypeWiFi);
    // The Wi-Fi wait may have ended because the session is stale; completion is still called, so
    // the caller is not left waiting.
    if (stale())
        return completion(platform::Error::make(kVKRFieldDiagnosticsErrorDomain, kVKRResultsNotAcceptedError,
                                                "The session was replaced"));
    uploadFile(device, *path, test->testID(), std::move(completion));
}

void VKRCoordinator::uploadFile(const std::shared_ptr<VKRDevice> &device, const std::string &path,
                                int64_t testID,
                                std::function<void(const std::optional<platform::Error> &)> completion) {
    auto deviceID = device->deviceID().value_or("");
    auto name = platform::lastPathComponent(path);
    auto self = shared_from_this();
    auto upload = [path, testID, name, deviceID](VKRConnectionManager::UploadCompletion done) {
        VKRConnectionManager::sharedInstance().sendFilenamed(path, "1", "1", testID, name, deviceID,
                                                             std::move(done));
    };
    upload([self, upload, completion](const std::optional<platform::Error> &error) {
        if (!error)
            return completion(std::nullopt);
        // The retry waits for the network, which must not hold the transport's queue.
        auto first = *error;
        platform::Queue::global()->async([self, upload, completion, first] {
            // checkNetworkError runs its callback before it returns, so the flag is settled when
            // tested. If a stale session or code 0 skipped the retry, the first error is reported;
            // otherwise the second upload's result is final.
            bool retried = false;
            self->checkNetworkError(first.code(), [&] {
                retried = true;
                upload([completion](const std::optional<platform::Error> &again) { completion(again); });
            });
            if (!retried)
                completion(first);
        });
    });
}

} // namespace Diagnostics
