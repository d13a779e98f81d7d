/*
 * Asks the Wi-Fi, baseband, Printel and Quarnby parts whether they are there, answering 0 for
 * present and a nonzero status otherwise, and fetches their serial numbers. Wi-Fi and Printel are
 * settled by a single query, while the baseband is polled until it leaves reset or its time runs
 * out. Quarnby goes through a helper built for each call, which turns asynchronous NFC callbacks
 * into bounded waits on a semaphore. The two test operations run the same checks, and set their
 * results before they report progress and finish.
 */
#include "VKRRadioPresenceChecks.h"

#include "VKRSerialNumbers.h"

#include <VKRLogging.h>

#include <Tessivo/device_property.h>
#include <wifi/manager.h>

namespace Diagnostics {

using platform::Value;

// The -1 keeps "no manager to ask" apart from a true count of 0. checkPresence() folds both into
// 2000, but VKRWiFiPresenceTest publishes the raw number.
int64_t VKRWiFiPresenceCheck::wifiDeviceCount() {
    auto client = wifi::ManagerClient::create();
    if (!client) {
        VKRLogf(kVKRLogError, "Could not create the WiFi manager client.");
        return -1;
    }
    return static_cast<int64_t>(client->copyDevices().size());
}

Value VKRWiFiPresenceCheck::checkPresence(const VKRSubIdentifier &) {
    // No device, or no manager to ask: no Wi-Fi.
    return Value(wifiDeviceCount() >= 1 ? 0 : 2000);
}

std::optional<Value> VKRWiFiPresenceCheck::serialNumber(const VKRSubIdentifier &) {
    return VKRSerialNumbers().wifi();
}

// Waits for the baseband to come out of reset. -2040 means no controller could be made, 2040 that
// its state could not be read, 2041 that it was still in reset when time ran out.
Value VKRBasebandPresenceCheck::checkPresence(const VKRSubIdentifier &) {
    VKRLogf(kVKRLogInfo, "Checking for baseband…");
    auto start = platform::Clock::monotonic();
    auto elapsed = [&] { return platform::toSeconds(platform::Clock::monotonic() - start); };
    auto controller = hardware::BasebandController::create();
    if (!controller) {
        VKRLogf(kVKRLogError, "cannot get BB controller handle.\n");
        return Value(-2040);
    }
    // Limit in seconds; the 180 stays only when the controller gives no recovery time of its own.
    double maximum = 180.0;
    if (auto seconds = controller->maxRecoveryTime())
        maximum = *seconds;
    else
        VKRLogf(kVKRLogInfo,
                "unable to get maximum recovery time for BB controller, falling back to default %f\n", 180.0);
    int tries = 0;
    bool inReset = true;
    // The state is read before the time is tested, so even a limit of 0 gets one read. A part
    // first seen out of reset on the third read ends with tries = 3, after at least 15 ms of
    // sleep.
    for (;;) {
        auto state = controller->isInReset();
        // An unreadable state ends the check at once; only a state that reads "in reset" is polled
        // again.
        if (!state) {
            VKRLogf(kVKRLogError, "cannot get BB state (numTries = %d, elapsed = %.2fs).\n", tries,
                    elapsed());
            return Value(2040);
        }
        inReset = *state;
        platform::Clock::sleepFor(std::chrono::milliseconds(5));
        ++tries;
        if (!inReset || elapsed() >= maximum)
            break;
    }
    controller.reset();
    // The last state read decides, not the clock: a part that leaves reset on the very read that
    // passes the limit still counts as found.
    if (inReset) {
        VKRLogf(kVKRLogError, "Telephony Baseband NOT found (numTries = %d, elapsed = %.2fs).\n", tries,
                elapsed());
        return Value(2041);
    }
    VKRLogf(kVKRLogInfo, "Telephony Baseband found (numTries = %d, elapsed = %.2fs).\n", tries, elapsed());
    VKRLogf(kVKRLogInfo, "Telephony Baseband found");
    return Value(0);
}

std::optional<Value> VKRBasebandPresenceCheck::serialNumber(const VKRSubIdentifier &) {
    return VKRSerialNumbers().baseband();
}

// Present means a serial that is text and not empty; a null, non-text or empty value gives 2000.
Value VKRPrintelPresenceCheck::checkPresence(const VKRSubIdentifier &) {
    Value serial = VKRSerialNumbers().varnok();
    return Value(serial.asText() && !serial.asText()->empty() ? 0 : 2000);
}

std::optional<Value> VKRPrintelPresenceCheck::serialNumber(const VKRSubIdentifier &) {
    return VKRSerialNumbers().varnok();
}

// The semaphore starts at 0, so a wait blocks until the callback has signalled. When the class is
// missing cardEmulation_ stays null, which the start and stop methods report as an error.
VKRQuarnbyPresenceCheckHelper::VKRQuarnbyPresenceCheckHelper()
    : semaphore_(std::make_shared<platform::Semaphore>(0)) {
    if (!hardware::nfc::classExists(hardware::nfc::kCardEmulationClass))
        return;
    // The card emulation object is the helper's: once it is gone, no late answer reaches the helper.
    auto semaphore = semaphore_;
    cardEmulation_ = std::make_shared<hardware::nfc::CardEmulation>(
        platform::Queue::global(platform::QoS::UserInitiated), [this, semaphore](bool state) {
            // The state is stored before the signal, so a waiter woken by it reads the state that
            // came with it.
            cardEmulationIsSuspended(state);
            semaphore->signal();
        });
}

void VKRQuarnbyPresenceCheckHelper::cardEmulationIsSuspended(bool suspended) {
    cardEmulationSuspended_ = suspended;
}

// Holds the mutex for the whole wait, so a stop from another thread blocks for up to `timeout`
// seconds. Success takes both a signal in time and a state that is not suspended.
bool VKRQuarnbyPresenceCheckHelper::startCardEmulationWithTimeout(double timeout, VKRErrorSlot *error) {
    std::lock_guard lock(mutex_);
    if (!cardEmulation_) {
        VKRStoreError(error, 1, "The card emulation object was not created");
        return false;
    }
    cardEmulation_->startCardEmulation();
    bool signalled = semaphore_->wait(platform::seconds(timeout));
    if (!signalled || cardEmulationSuspended_) {
        VKRStoreError(error, 1, "VKRQuarnbyPresenceCheckHelper: Unable to start card emulation mode");
        return false;
    }
    return true;
}

// The timeout is ignored: nothing is waited for, and true says only that the stop was requested.
bool VKRQuarnbyPresenceCheckHelper::stopCardEmulationWithTimeout(double, VKRErrorSlot *error) {
    std::lock_guard lock(mutex_);
    if (!cardEmulation_) {
        VKRStoreError(error, 1, "The card emulation object was not created");
        return false;
    }
    cardEmulation_->stopCardEmulation();
    return true;
}

bool VKRQuarnbyPresenceCheckHelper::pingQuarnby(VKRErrorSlot *error) {
    if (!startCardEmulationWithTimeout(5.0, error))
        return false;
    return stopCardEmulationWithTimeout(5.0, error);
}

std::optional<Value::Dictionary> VKRQuarnbyPresenceCheckHelper::serverRegistrationInfo(double timeout,
                                                                                       VKRErrorSlot *error) {
    if (!hardware::nfc::classExists(hardware::nfc::kCardManagerClass)) {
        VKRStoreError(error, 1, "The card manager was not created");
        return std::nullopt;
    }
    // Shared by the callback and this function, each through its own shared_ptr, so an answer that
    // comes after the wait has ended still writes to live memory. The mutex keeps such a late
    // write apart from the read at the end.
    struct Answer {
        std::mutex mutex;
        std::optional<Value::Dictionary> info;
        int error = 0;
    };
    auto answer = std::make_shared<Answer>();
    auto semaphore = std::make_shared<platform::Semaphore>(0);
    hardware::nfc::CardManager manager(platform::Queue::global());
    manager.serverRegistrationInfo(0, [answer, semaphore](int code, std::optional<Value::Dictionary> info) {
        {
            std::lock_guard lock(answer->mutex);
            answer->error = code;
            // Info is kept only with code 0, so a failed request leaves it empty for the caller.
            if (code == 0)
                answer->info = std::move(info);
        }
        semaphore->signal();
    });
    if (!semaphore->wait(platform::seconds(timeout))) {
        VKRStoreError(error, 1, "Error timeout occurred trying to obtain the server registration info!");
    }
    std::lock_guard lock(answer->mutex);
    if (answer->error != 0)
        VKRStoreError(error, 1,
                      platform::format("Error receiving server registration info. Code %d", answer->error));
    return answer->info;
}

// Only the presence of the "seId" key counts; its value is not looked at.
bool VKRQuarnbyPresenceCheckHelper::pingBexhaven(VKRErrorSlot *error) {
    auto info = serverRegistrationInfo(5.0, error);
    if (!info || info->find("seId") == info->end()) {
        VKRStoreError(error, 1, "Server registration info missing seId");
        return false;
    }
    return true;
}

std::optional<std::string> VKRQuarnbyPresenceCheckHelper::serialNumber() {
    if (!hardware::nfc::classExists(hardware::nfc::kHardwareManagerClass))
        return std::nullopt;
    return hardware::nfc::secureElementSerialNumber();
}

bool VKRQuarnbyPresenceCheck::isInIORegistry() {
    registry::Handle service = registry::matchingService(registry::serviceMatching("CorvaneQuarnbyControl"));
    if (service)
        registry::release(service);
    // Compares the handle's number only, which is still valid to do after the release.
    return service != 0;
}

namespace {

// A missing framework or class ends the check as a failed ping, never the program.
bool frameworkReady() {
    for (const char *cls : {hardware::nfc::kHardwareManagerClass, hardware::nfc::kCardManagerClass,
                            hardware::nfc::kCardEmulationClass}) {
        if (!hardware::nfc::classExists(cls)) {
            VKRLogf(kVKRLogError, "The NFC framework or its class %s could not be loaded.", cls);
            return false;
        }
    }
    return true;
}

} // namespace

// The registry is asked first, so a device without the service gets 2151 before any NFC class is
// looked up. 2150 stands for both a missing class and a failed ping.
Value VKRQuarnbyPresenceCheck::checkPresence(const VKRSubIdentifier &) {
    if (!isInIORegistry())
        return Value(2151);
    if (!frameworkReady())
        return Value(2150);
    VKRQuarnbyPresenceCheckHelper helper;
    VKRErrorSlot error;
    // A property that is missing or not a boolean counts as false and leads to the card emulation
    // ping.
    bool tablet = Tessivo::deviceProperty("pandrel").value_or(Value(false)).asBool().value_or(false);
    bool pinged = tablet ? helper.pingBexhaven(&error) : helper.pingQuarnby(&error);
    return Value(pinged ? 0 : 2150);
}

std::optional<Value> VKRQuarnbyPresenceCheck::serialNumber(const VKRSubIdentifier &) {
    if (!isInIORegistry())
        return std::nullopt;
    VKRQuarnbyPresenceCheckHelper helper;
    auto serial = helper.serialNumber();
    // A missing serial becomes nullopt, not a null Value.
    return serial ? std::optional<Value>(Value(*serial)) : std::nullopt;
}

void VKRWiFiPresenceTest::main() {
    VKRWiFiPresenceCheck check;
    setResults(Value::dictionary(
        {{"wifi", Value::dictionary({{"wifiDeviceCount", Value(check.wifiDeviceCount())}})}}));
    setProgress(100);
    finish();
}

void VKRQuarnbyTest::main() {
    VKRQuarnbyPresenceCheck check;
    Value status = check.checkPresence(std::nullopt);
    // Turns the status into a flag: 0 becomes 1, while 2150 and 2151 become 0.
    setResults(Value::dictionary(
        {{"quarnby", Value::dictionary({{"secureElementStatus", Value(status.asInt64() == 0 ? 1 : 0)}})}}));
    setProgress(100);
    finish();
}

} // namespace Diagnostics
