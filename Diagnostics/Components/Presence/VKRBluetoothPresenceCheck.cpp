/*
 * Runs a Bluetooth discovery scan as one blocking call on top of an event-driven service.
 * performBluetoothScan attaches a session, reads the radio's power, turns it on, scans, restores
 * the power and tears everything down. Callbacks on the serial queue record flags, the session
 * handle and names, and the events a caller waits for signal the current semaphore. Waits for
 * events are bounded, so a silent service ends in a status number. Where both locks are needed,
 * mutex_ is taken before waitMutex_.
 */
#include "VKRBluetoothPresenceCheck.h"

#include <VKRLogging.h>

#include <foundation/process.h>
#include <foundation/text.h>

namespace Diagnostics {

using platform::Value;

namespace {

// The scan uses this wait too, so one still running after five seconds is stopped by command.
constexpr auto kWait = std::chrono::seconds(5);
constexpr auto kGrace = std::chrono::seconds(2);
// Six reads have five waits between them, so a power that stays unknown costs at most 5 x 5 = 25
// seconds.
constexpr int kUnknownReads = 6;

const char *onOff(bool on) { return on ? "ON" : "OFF"; }

} // namespace

// After a finished scan the handles are already zero and this only drains the queue. It does more
// when setupBluetoothSessionAndDevice was called directly. No lock is taken, so a scan must have
// returned before the check is destroyed.
VKRBluetoothPresenceCheck::~VKRBluetoothPresenceCheck() { teardownBluetoothSessionAndDevice(); }

// The caller keeps its own reference, so a later replacement cannot free the semaphore it is
// waiting on.
std::shared_ptr<platform::Semaphore> VKRBluetoothPresenceCheck::freshWait() {
    std::lock_guard lock(waitMutex_);
    wait_ = std::make_shared<platform::Semaphore>(0);
    return wait_;
}

void VKRBluetoothPresenceCheck::signalWait() {
    std::shared_ptr<platform::Semaphore> wait;
    {
        // The pointer is copied under the lock and signalled outside it; the copy keeps the
        // semaphore alive if freshWait replaces it in between.
        std::lock_guard lock(waitMutex_);
        wait = wait_;
    }
    wait->signal();
}

// The context is the address of session_, handed over by the setup, so this is how the attached
// session reaches the check. A failing attach leaves the slot at 0, which the setup then reports
// as 2111.
void VKRBluetoothPresenceCheck::sessionEvent(bluetooth::Session session, int event, int result,
                                             void *context) {
    auto *slot = static_cast<std::atomic<bluetooth::Session> *>(context);
    if (event == bluetooth::kSessionAttached) {
        if (result != 0) {
            VKRLogf(kVKRLogError, "Received a failing BT attach event with error code: %d", result);
        } else if (slot) {
            *slot = session;
            VKRLogf(kVKRLogInfo, "Successfully attached to BT.");
        } else {
            VKRLogf(kVKRLogError, "Attached to BT, but the callback data pointer was NULL.");
        }
    } else if (event == bluetooth::kSessionDetached) {
        if (result != 0) {
            VKRLogf(kVKRLogError, "Received a failing BT detach event with error code: %d", result);
        } else if (slot) {
            *slot = 0;
            VKRLogf(kVKRLogInfo, "Successfully detached from BT.");
        } else {
            VKRLogf(kVKRLogError, "Detached from BT, but the callback data pointer was NULL.");
        }
    } else {
        VKRLogf(kVKRLogError, "Received an unhandled BT session event with event code: %d result code: %d",
                event, result);
    }
    // Failed and unhandled events signal as well: the waiting thread goes on at once and judges by
    // the session slot, not by having been woken.
    signalWait();
}

void VKRBluetoothPresenceCheck::statusEvent(int status, int result) {
    if (status == bluetooth::kDiscoveryScanStarted) {
        // The start only sets its flag. Signalling here would end the scan's wait before any
        // device could be found.
        scanStarted_ = true;
        VKRLogf(kVKRLogInfo, "Received discovery status update: BT_DISCOVERY_SCAN_STARTED.");
    } else if (status == bluetooth::kDiscoveryScanStopped) {
        scanStopped_ = true;
        VKRLogf(kVKRLogInfo, "Received discovery status update: BT_DISCOVERY_SCAN_STOPPED.");
        signalWait();
    } else {
        VKRLogf(kVKRLogError, "Received an unhandled discovery status update: %d result: %d", status, result);
    }
}

void VKRBluetoothPresenceCheck::discoveryEvent(int event, bluetooth::Device device, uint32_t flags) {
    if (event != bluetooth::kDiscoveryDeviceFound) {
        VKRLogf(kVKRLogError, "Received an unhandled discovery event: %d flags: %d", event,
                static_cast<int>(flags));
        return;
    }
    char name[256] = {};
    if (bluetooth::deviceGetDefaultName(device, name, sizeof name) != 0) {
        VKRLogf(kVKRLogError, "Discovered a BT device but getDefaultName returned nil");
        return;
    }
    std::string text(name);
    // A name that is not valid UTF-8 is dropped before it can reach the list or the log.
    if (!platform::isValidUTF8(text)) {
        VKRLogf(kVKRLogError, "Discovered a BT device but deviceName returned nil");
        return;
    }
    {
        // The list exists only while performBluetoothScan runs, so a name arriving outside a scan
        // is logged but not kept. Names are not compared: a device reported twice is listed twice.
        std::lock_guard lock(waitMutex_);
        if (foundDevices_)
            foundDevices_->push_back(text);
    }
    VKRLogf(kVKRLogInfo, "Discovered a BT device: %@", text);
}

void VKRBluetoothPresenceCheck::localDeviceEvent(int event, int) {
    // The event number is the index, so the order must follow the service's numbering: event 3,
    // for example, logs the connectability line.
    static const char *const kLines[] = {
        "Received a BT_LOCAL_DEVICE_POWER_STATE_CHANGED callback: %d",
        "Received a BT_LOCAL_DEVICE_NAME_CHANGED callback: %d",
        "Received a BT_LOCAL_DEVICE_DISCOVERABILITY_CHANGED callback: %d",
        "Received a BT_LOCAL_DEVICE_CONNECTABILITY_CHANGED callback: %d",
        "Received a BT_LOCAL_DEVICE_PAIRING_STATUS_CHANGED callback: %d",
        "Received a BT_LOCAL_DEVICE_CONNECTION_STATUS_CHANGED callback: %d",
        "Received a BT_LOCAL_DEVICE_DISCOVERY_STARTED callback: %d",
        "Received a BT_LOCAL_DEVICE_DISCOVERY_STOPPED callback: %d",
        "Received a BT_LOCAL_DEVICE_ADVERTISING_STATUS_CHANGED callback: %d",
    };
    // The table has nine entries, 0 to 8; this check has to come before the indexing below.
    if (event < 0 || event > 8) {
        VKRLogf(kVKRLogError, "Received an unhandled local device callback: %d", event);
        return;
    }
    VKRLogf(kVKRLogInfo, kLines[event], event);
    // The other events are only logged. Waking on a name change, say, would end a power or scan
    // wait too early.
    if (event == bluetooth::kLocalDevicePowerStateChanged)
        signalWait();
}

// Two results must be looked at: the return value tells whether reading worked, and `enabled`
// tells the power. After the last unknown read the return is 0 with `enabled` untouched, so
// callers start with an empty optional and test it.
int VKRBluetoothPresenceCheck::bluetoothPower(bluetooth::LocalDevice device, std::optional<bool> *enabled) {
    for (int reads = 1;; ++reads) {
        uint32_t state = 0;
        if (int error = bluetooth::localDeviceGetModulePower(device, 1, &state); error != 0) {
            VKRLogf(kVKRLogInfo, "Error while trying to get the BT module power.");
            return error;
        }
        if (state != bluetooth::kPowerUnknown) {
            VKRLogf(kVKRLogInfo, "Read BT module power: %@. Powerstate: %x",
                    onOff(state == bluetooth::kPowerOn), state);
            if (enabled)
                *enabled = state == bluetooth::kPowerOn;
            else
                VKRLogf(kVKRLogError, "Callback pointer passed to isEnabled was NULL");
            return 0;
        }
        if (reads == kUnknownReads)
            return 0; // still unknown: the flag stays unset
        VKRLogf(kVKRLogInfo, "Read BT module powerstate: %x. Starting runloop", state);
        // A power event ends the wait early. Its outcome is not used, because the next read
        // decides.
        freshWait()->wait(kWait);
    }
}

bool VKRBluetoothPresenceCheck::setBluetoothPower(bluetooth::LocalDevice device, bool enabled, double) {
    std::optional<bool> current;
    if (bluetoothPower(device, &current) != 0)
        VKRLogf(kVKRLogError, "Error while trying to get the BT module power.");
    // After a failed or undecided read `current` is empty, which equals neither true nor false, so
    // the change is then requested anyway.
    if (current == enabled) {
        VKRLogf(kVKRLogInfo, "BT module was already in the correct power state; doing nothing.");
        return true;
    }
    // Made after the read above, which may itself replace the semaphore, and before the request,
    // so that a quick event is not lost.
    auto wait = freshWait();
    int error =
        bluetooth::localDeviceSetModulePower(device, 1, enabled ? bluetooth::kPowerOn : bluetooth::kPowerOff);
    bool answered = error == 0 && wait->wait(kWait);
    if (error == 0 && !answered) {
        // No power event within the wait: the power as it reads now decides.
        std::optional<bool> after;
        // When ON was asked for and no event came, a read of ON still counts as success, while
        // OFF, unknown or a read error counts as failure.
        answered = bluetoothPower(device, &after) == 0 && after == enabled;
    }
    if (!answered) {
        VKRLogf(kVKRLogError, "Could not set BT module power: %@", onOff(enabled));
        return false;
    }
    VKRLogf(kVKRLogInfo, "Set BT module power: %@", onOff(enabled));
    return true;
}

int VKRBluetoothPresenceCheck::setupBluetoothSessionAndDevice() {
    // A complete session is reused; one left half built is taken down first, so that attaching
    // starts from zero handles.
    if (session_ != 0) {
        if (localDevice_ && discoveryAgent_)
            return 0;
        teardownBluetoothSessionAndDevice();
    }
    if (!queue_)
        queue_ = platform::Queue::serial("VKRBluetoothPresenceCheck");
    bluetooth::SessionCallbacks callbacks{[this](bluetooth::Session s, int event, int result, void *context) {
        sessionEvent(s, event, result, context);
    }};
    auto wait = freshWait();
    if (bluetooth::sessionAttach(platform::process::programName(), callbacks, &session_, queue_,
                                 &attached_) != 0) {
        VKRLogf(kVKRLogError, "Error attaching to BTSession.");
        return 2101;
    }
    // The wait's result is not checked: the attach event fills session_, and that alone decides
    // below. A timeout and a failing event therefore end the same way.
    wait->wait(kWait);
    if (session_ == 0) {
        VKRLogf(kVKRLogError, "Invalid session (0) is returned.");
        return 2111;
    }
    if (bluetooth::localDeviceGetDefault(session_, &localDevice_) != 0) {
        localDevice_ = 0;
        VKRLogf(kVKRLogError, "Error getting default bluetooth device");
        return 2102;
    }
    bluetooth::LocalDeviceCallbacks deviceCallbacks{
        [this](bluetooth::LocalDevice, int event, int result, void *) { localDeviceEvent(event, result); }};
    if (bluetooth::localDeviceAddCallbacks(localDevice_, deviceCallbacks, nullptr) != 0) {
        VKRLogf(kVKRLogError, "Error adding bluetooth device callbacks");
        // Zeroed so that the teardown does not remove callbacks that were never added.
        localDevice_ = 0;
        return 2103;
    }
    bluetooth::DiscoveryCallbacks discovery{
        [this](bluetooth::DiscoveryAgent, int status, int result, void *) { statusEvent(status, result); },
        [this](bluetooth::DiscoveryAgent, int event, bluetooth::Device device, uint32_t flags, void *) {
            discoveryEvent(event, device, flags);
        }};
    if (bluetooth::discoveryAgentCreate(session_, discovery, this, &discoveryAgent_) != 0) {
        discoveryAgent_ = 0;
        VKRLogf(kVKRLogError, "Error creating bluetooth discovery agent");
        return 2104;
    }
    // The session is read again because a detach event on the queue may have cleared it during the
    // steps above.
    if (session_ == 0) {
        VKRLogf(kVKRLogError, "Error creating a Bluetooth session");
        return 2105;
    }
    if (!localDevice_) {
        VKRLogf(kVKRLogError, "Error creating a Bluetooth local device object");
        return 2106;
    }
    return 0;
}

// Takes things down in the reverse order of the setup: agent, device callbacks, session. Zero
// handles are skipped, so it can follow a setup that failed at any step and can be called
// repeatedly.
void VKRBluetoothPresenceCheck::teardownBluetoothSessionAndDevice() {
    if (discoveryAgent_)
        bluetooth::discoveryAgentDestroy(discoveryAgent_);
    discoveryAgent_ = 0;
    if (localDevice_)
        bluetooth::localDeviceRemoveCallbacks(localDevice_);
    localDevice_ = 0;
    if (attached_) {
        auto wait = freshWait();
        // The detach event is awaited only when the session had really been delivered; an attach
        // that never answered is detached without the five-second wait.
        if (bluetooth::sessionDetach(attached_) == 0 && session_ != 0)
            wait->wait(kWait);
        attached_ = 0;
    }
    session_ = 0;
    // The queue's callbacks reach this check: none may be left to run once it is gone.
    if (queue_)
        queue_->sync([] {});
}

int VKRBluetoothPresenceCheck::performBluetoothScan(double timeout, std::vector<std::string> *foundDevices,
                                                    bool isPresenceCheck) {
    // Held through all the waits below. The callbacks never take this lock, so they can still
    // deliver the events being waited for.
    std::lock_guard lock(mutex_);
    (void)timeout; // the power changes take it and do not use it
    // Cleared before the setup, so that flags from an earlier scan cannot make this one look
    // finished.
    scanStarted_ = false;
    scanStopped_ = false;
    {
        std::lock_guard names(waitMutex_);
        foundDevices_.emplace();
    }
    int status = setupBluetoothSessionAndDevice();
    std::optional<bool> initial;
    if (status == 0) {
        // Read before the radio is turned on, because this value decides at the end whether it
        // goes off again.
        bluetoothPower(localDevice_, &initial);
        VKRLogf(kVKRLogInfo, "Initial Bluetooth power state is %@", onOff(initial.value_or(false)));
        VKRLogf(kVKRLogInfo, "Attempting to power on Bluetooth… If necessary");
        if (!setBluetoothPower(localDevice_, true, timeout)) {
            VKRLogf(kVKRLogError, "Error unable to set the bluetooth power state to ON");
            status = 2107;
        }
    }
    if (status == 0) {
        VKRLogf(kVKRLogInfo, "Attempting to do a Bluetooth scan…");
        // The power steps have used up their own semaphores; this one is ended by the stop event
        // or by the time limit.
        auto wait = freshWait();
        if (bluetooth::discoveryAgentStartScan(discoveryAgent_, 0, -1) != 0)
            VKRLogf(kVKRLogError, "Error trying to start a Bluetooth scan");
        else
            wait->wait(kWait);
        VKRLogf(kVKRLogInfo, "Scan complete. Started: %d Stopped: %d", scanStarted_ ? 1 : 0,
                scanStopped_ ? 1 : 0);
        // A scan that never started has nothing to stop, and one that stopped in time needs no
        // grace period.
        if (scanStarted_ && !scanStopped_) {
            VKRLogf(kVKRLogInfo, "Sending a stop scan command…");
            // Replaced before the stop command, so that a stop event sent at once still ends the
            // grace wait.
            auto grace = freshWait();
            bluetooth::discoveryAgentStopScan(discoveryAgent_);
            VKRLogf(kVKRLogInfo, "Adding grace period delay of %.02f sec for stop notification…", 2.0);
            grace->wait(kGrace);
            VKRLogf(kVKRLogInfo, "Overtime-scan complete. Started: %d Stopped: %d", scanStarted_ ? 1 : 0,
                    scanStopped_ ? 1 : 0);
        }
        std::vector<std::string> names;
        {
            std::lock_guard held(waitMutex_);
            // Copied under the lock because callbacks may still be adding names.
            names = *foundDevices_;
        }
        // A presence check is judged by the two flags alone and passes with no device nearby. A
        // device search is judged by the names alone: one name gives 0 even if the scan never
        // reported its stop.
        if (isPresenceCheck) {
            if (scanStarted_ && scanStopped_) {
                VKRLogf(kVKRLogInfo, "Bluetooth is found");
                status = 0;
            } else if (scanStarted_) {
                VKRLogf(kVKRLogError, "Scaning didn't stop.");
                status = 2109;
            } else {
                VKRLogf(kVKRLogError, "Scaning didn't start.");
                status = 2108;
            }
        } else if (!names.empty()) {
            Value list = Value::array();
            for (const auto &name : names)
                list.append(Value(name));
            VKRLogf(kVKRLogInfo, "Bluetooth devices found: %@", list);
            if (foundDevices)
                foundDevices->insert(foundDevices->end(), names.begin(), names.end());
            status = 0;
        } else {
            VKRLogf(kVKRLogError, "No bluetooth device found");
            status = 2110;
        }
    }
    // Only a radio read as off goes back off; one never read stays as it is.
    if (localDevice_ && initial == false) {
        // This also runs when powering on failed with 2107. The outcome does not change the
        // status, so a scan that worked still returns 0.
        VKRLogf(kVKRLogInfo, "Attempting to power off Bluetooth…");
        setBluetoothPower(localDevice_, false, timeout);
    }
    {
        std::lock_guard names(waitMutex_);
        foundDevices_.reset();
    }
    // Comes after the power is restored, since that needs the device handle that is zeroed here.
    teardownBluetoothSessionAndDevice();
    return status;
}

Value VKRBluetoothPresenceCheck::checkPresence(const VKRSubIdentifier &) {
    return Value(performBluetoothScan(10.0, nullptr, true));
}

} // namespace Diagnostics
