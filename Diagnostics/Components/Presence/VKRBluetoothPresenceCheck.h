// VKRBluetoothPresenceCheck ("Bluetooth"): attaches to the Bluetooth session service, powers the
// radio on when it is off, runs one discovery scan and powers the radio back off; present when the
// scan started and stopped (2101 to 2111 otherwise).
//
// Invariants: the scan holds the check's lock throughout; callbacks run on the check's serial queue
// and touch only the flags, the found names, the session slot and the check's wait semaphore, which
// is replaced before each request so that no event wakes a later wait and none sent early is lost.
// Every exit after an attach tears the session down and restores a power it read as off.
#pragma once

#include "VKRBasePresenceCheck.h"

#include <bluetooth/session.h>

#include <dispatch/queue.h>
#include <dispatch/semaphore.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Diagnostics {

class VKRBluetoothPresenceCheck : public VKRBasePresenceCheck {
public:
    ~VKRBluetoothPresenceCheck() override;
    platform::Value checkPresence(const VKRSubIdentifier &identifier) override;

    int performBluetoothScan(double timeout, std::vector<std::string> *foundDevices, bool isPresenceCheck);
    // 0 when ready, else the status.
    int setupBluetoothSessionAndDevice();
    void teardownBluetoothSessionAndDevice();
    // 0 or an error number; `enabled` none while the power stays unknown.
    int bluetoothPower(bluetooth::LocalDevice device, std::optional<bool> *enabled);
    bool setBluetoothPower(bluetooth::LocalDevice device, bool enabled, double timeout);

    bool scanStarted() const { return scanStarted_; }
    bool scanStopped() const { return scanStopped_; }

private:
    // A fresh wait semaphore (the old one is never signalled again).
    std::shared_ptr<platform::Semaphore> freshWait();
    void signalWait();
    void sessionEvent(bluetooth::Session session, int event, int result, void *context);
    void statusEvent(int status, int result);
    void discoveryEvent(int event, bluetooth::Device device, uint32_t flags);
    void localDeviceEvent(int event, int result);

    std::mutex mutex_;     // the scan
    std::mutex waitMutex_; // the wait semaphore and the found names
    std::shared_ptr<platform::Semaphore> wait_ = std::make_shared<platform::Semaphore>(0);
    platform::QueueRef queue_;
    std::atomic<bluetooth::Session> session_{0};
    bluetooth::LocalDevice localDevice_ = 0;
    bluetooth::DiscoveryAgent discoveryAgent_ = 0;
    bluetooth::Session attached_ = 0; // the session attached, whether or not its event came
    std::atomic<bool> scanStarted_{false}, scanStopped_{false};
    std::optional<std::vector<std::string>> foundDevices_;
};

} // namespace Diagnostics
