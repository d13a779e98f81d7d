// VKRDevice: one device under test as the session engine sees it: its session state and retry
// counters, the test running on it, its display and its identifiers. The phone is a plain VKRDevice;
// a paired wrist device is a subclass that answers its own display and profile.
//
// Invariants: the counters and flags are atomic, the identifiers, the test, the display and the
// back-off semaphore are read and replaced under the device's lock, so a status loop, a test's
// completion and the closing may touch one device from different threads.
#pragma once

#include "VKRDeviceState.h"
#include "VKRSerialNumbers.h"

#include <VKRLogUtilities.h>

#include <VKRDisplay.h>

#include <dispatch/semaphore.h>

#include <foundation/value.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Diagnostics {

class VKRTestOperation;

class VKRDevice {
public:
    VKRDevice() = default;
    explicit VKRDevice(std::optional<std::string> serialNumber) : serialNumber_(std::move(serialNumber)) {}
    virtual ~VKRDevice() = default;
    VKRDevice(const VKRDevice &) = delete;
    VKRDevice &operator=(const VKRDevice &) = delete;

    virtual std::string className() const { return "VKRDevice"; }
    // The phone's serial number (none when the platform has none).
    virtual std::optional<std::string> serialNumber() const;
    // The dictionary sent to the server after enrolment; empty when nothing can be said.
    virtual platform::Value profile();
    // The wake message before enrolment; a device that does not answer is dropped. The phone
    // always answers.
    virtual bool pingTellisDevice() { return true; }
    // Ends the device's waits early (its back-off, and a relayed device's wait for its link),
    // cancelling nothing.
    virtual void wakeWaits() { signalBackoffTimer(); }

    std::atomic<int> state{kVKRDeviceStateArchived};
    std::atomic<int> retries{0};
    std::atomic<int> fibinocciCounter{0};
    std::atomic<bool> unenrolled{false};
    std::atomic<bool> interruptibleState{false};
    // Consecutive status rounds that ended in an error, for the pause after each (0 after a command
    // passed its guard).
    std::atomic<int> errorRounds{0};
    // The last results upload's outcome: pending until it reported, then failed or not.
    std::atomic<bool> uploadFailed{false};

    std::optional<std::string> deviceID() const;
    void setDeviceID(std::optional<std::string> identifier);
    std::shared_ptr<VKRTestOperation> currentTest() const;
    void setCurrentTest(std::shared_ptr<VKRTestOperation> test);
    std::shared_ptr<VKRDisplay> display() const;
    void setDisplay(std::shared_ptr<VKRDisplay> display);
    // The semaphore of the current or last back-off; none before the first.
    std::optional<platform::Semaphore> backoffTimer() const;
    platform::Semaphore newBackoffTimer();
    // Ends the current back-off early (when there is one).
    void signalBackoffTimer() const;

    // The serial for log lines ("(null)" without one).
    std::string logSerial() const;

    // ---- Device information (the null value when the platform has none) ----
    const VKRSerialNumbers &serialNumbers() const { return serialNumbers_; }
    // Made on first use.
    std::shared_ptr<VKRLogUtilities> logging();
    platform::Value deviceName() const;
    platform::Value deviceColor() const;
    platform::Value modelNumber() const;
    virtual platform::Value deviceTypeValue() const;
    platform::Value buildVersion() const;
    platform::Value cpuArchitecture() const;
    platform::Value systemVersion() const;
    platform::Value diagnosticsVersion() const;
    platform::Value diagnosticsBuild() const;
    platform::Value dataCapacity() const;
    platform::Value dataAvailable() const;
    platform::Value systemUptime() const;
    platform::Value batteryLevel() const;
    platform::Value isBatteryCharging() const;
    platform::Value currentUsageTime() const;
    platform::Value currentStandbyTime() const;
    platform::Value basebandFirmwareVersion() const;
    platform::Value carrierName() const;
    platform::Value carrierBundleVersion() const;
    platform::Value bluetoothAddress() const;
    platform::Value wifiAddress() const;
    // The current time as "MM/dd/yyyy HH:mm:ss ZZZ" in GMT.
    platform::Value createdAtDateString() const;

    // The presence test's short record for a component type (and sub-identifier), with `append`'s
    // entries on top.
    platform::Value runPresenceTestForType(const std::string &type,
                                           const std::optional<std::string> &identifier,
                                           const platform::Value &append = platform::Value::dictionary());

private:
    mutable std::mutex mutex_;
    std::optional<std::string> serialNumber_;
    std::optional<std::string> deviceID_;
    std::shared_ptr<VKRTestOperation> currentTest_;
    std::shared_ptr<VKRDisplay> display_;
    std::optional<platform::Semaphore> backoffTimer_;
    VKRSerialNumbers serialNumbers_;
    std::shared_ptr<VKRLogUtilities> logging_;
};

} // namespace Diagnostics
