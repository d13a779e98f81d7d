// VKRAudioSystemTest (3909): plays every test signal through every output the server lists,
// records every built-in microphone, measures each recording in decibels and infers which outputs
// and microphones work; anything that would spoil a measurement ends it with a coded status.
//
// Invariants: finishes once (later finishes do nothing): the volume overlay is off from the start
// to that finish, the interference notifications count only until it; a failure empties the data
// and writes its code (a cancel with no error keeps -1). Locks: the test's, then the device's, then
// the run's.
#pragma once

#include "VKRAudioDevice.h"
#include "VKRBayesTest.h"

#include <VKRRecordTest.h>

#include <foundation/notification_center.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace Diagnostics {

class VKRAudioSystemTest : public VKRTestOperation {
public:
    ~VKRAudioSystemTest() override;
    std::string className() const override { return "VKRAudioSystemTest"; }
    void main() override { start(); }
    void start();
    void cancel() override;
    void finishTest();
    bool isExecuting() const { return executing_; }
    bool isAudioTestCancelled() const { return cancelled_; }

    std::shared_ptr<VKRResultsObject> dovrelResults() { return recordMadeOnFirstUse(); }
    std::shared_ptr<VKRAudioDevice> audioDevice() const;
    void failedToExecuteWithError(const VKRErrorSlot &error);
    void receivedNotification(const platform::Notification &notification);
    static bool setCodeForError(int code, VKRErrorSlot *error) { return VKRSetAudioErrorCode(code, error); }

private:
    void startAudioQualityTest();
    void setUpInterferenceNotifications();
    bool stopIfCancelled();
    static void cleanUpResults(std::vector<VKRAudioDevice::Play> &plays);

    mutable std::mutex mutex_; // the test's lock
    std::atomic<bool> executing_{false}, cancelled_{false}, ended_{false}, observing_{false};
    std::shared_ptr<VKRAudioDevice> audioDevice_;
    VKRErrorSlot error_;
    std::vector<platform::ObserverToken> observers_;
};

// The registry's factory of 3909.
std::vector<std::pair<int64_t, std::function<std::shared_ptr<VKRTestOperation>()>>> VKRAudioTestFactories();

} // namespace Diagnostics
