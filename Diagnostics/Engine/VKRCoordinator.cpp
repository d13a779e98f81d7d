// The session's devices, the terms answer, the enrolment, the profile, the start of the loops and
// the closing.
#include "VKRCoordinator.h"
#include "VKRRemoteTellisDevice.h"

#include <FarloRegistry/properties.h>
#include <FarloRegistry/registry.h>

#include <VKRConnectionManager.h>
#include <VKRLocalizationBundle.h>
#include <VKRLogging.h>

#include <dispatch/queue.h>

#include <Tessivo/device_property.h>

#include <algorithm>

namespace Diagnostics {
namespace {

std::optional<std::string> localSerial() {
    auto value = Tessivo::deviceProperty("SerialNumber");
    if (value && value->isText())
        return *value->asText();
    return std::nullopt;
}

bool isRemote(const std::shared_ptr<VKRDevice> &device) {
    return device->className() == "VKRRemoteTellisDevice";
}

std::string errorText(const std::optional<platform::Error> &error) {
    return error ? error->description() : std::string("(null)");
}

} // namespace

VKRDeviceList VKRCoordinator::makeDeviceList() {
    VKRDeviceList devices{std::make_shared<VKRDevice>()};
    auto text = [](const std::optional<platform::Value> &value) {
        return value && value->isText() ? std::optional<std::string>(*value->asText()) : std::nullopt;
    };
    for (const auto &device : FarloRegistry::FRPairedDeviceRegistry::sharedInstance().getDevices()) {
        // A registered but unpaired wrist device never enters the session's list.
        if (!device->isPaired())
            continue;
        devices.push_back(VKRRemoteTellisDevice::make(
            text(device->valueForProperty(FarloRegistry::FRDevicePropertySerialNumber)),
            text(device->valueForProperty(FarloRegistry::FRDevicePropertyProductType))));
    }
    return devices;
}

VKRCoordinator::VKRCoordinator(VKRDeviceList devices) : devices_(std::move(devices)) {}

VKRCoordinator::~VKRCoordinator() {
    // The flag changes under the mutex of the network wait, so a waiter that checks it under that
    // mutex cannot miss the notification.
    std::lock_guard lock(networkMutex_);
    stopping_ = true;
    networkChanged_.notifyAll();
}

void VKRCoordinator::setViewController(std::shared_ptr<VKRDisplay> display,
                                       std::shared_ptr<VKRNetworkPrompt> prompt) {
    std::lock_guard lock(devicesMutex_);
    display_ = std::move(display);
    prompt_ = std::move(prompt);
}

VKRDeviceList VKRCoordinator::devices() const {
    std::lock_guard lock(devicesMutex_);
    return devices_;
}

void VKRCoordinator::setDevices(VKRDeviceList devices) {
    std::lock_guard lock(devicesMutex_);
    devices_ = std::move(devices);
}

void VKRCoordinator::removeDevice(const std::shared_ptr<VKRDevice> &device) {
    std::lock_guard lock(devicesMutex_);
    devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
}

bool VKRCoordinator::hasMultipleDevices() { return devices().size() > 1; }

void VKRCoordinator::didAgreeToTermsAndConditionsWithMultipleDevices(bool multipleDevices) {
    auto serial = localSerial();
    std::shared_ptr<VKRDisplay> display;
    {
        // The lock covers only this copy: devices() and setDevices() below take the same
        // non-recursive mutex and would deadlock inside it.
        std::lock_guard lock(devicesMutex_);
        display = display_;
    }
    VKRDeviceList kept;
    for (const auto &device : devices()) {
        // Keeps the device whose serial equals this phone's and gives it the local display. Others
        // stay only if the user chose multiple devices: with phone A and wrist B, false leaves [A]
        // and true leaves [A, B]. Both sides are optionals, so two absent serials also compare
        // equal.
        if (device->serialNumber() == serial) {
            device->setDisplay(display);
            kept.push_back(device);
        } else if (multipleDevices) {
            kept.push_back(device);
        }
    }
    setDevices(std::move(kept));
    startStepsInBackground();
}

void VKRCoordinator::startStepsInBackground() {
    auto self = shared_from_this();
    // The number is taken at the call, not when the block runs, so a session begun in between
    // makes this start stale.
    const uint64_t session = session_;
    {
        std::lock_guard lock(loopsMutex_);
        // Counted before the block is queued, so waitForLoops cannot see zero while a start is
        // still pending.
        ++starts_;
    }
    platform::Queue::global()->async([self, session] {
        callerSession() = session;
        {
            // One loop per device: the old session's loops and start blocks return at their next
            // look, woken by the new session.
            std::unique_lock lock(self->loopsMutex_);
            // This block has counted itself, hence starts_ == 1 rather than 0. After 25 s it logs
            // and goes on regardless.
            if (!self->loopsChanged_.waitUntil(lock, platform::Clock::monotonic() + kVKROldSessionWait,
                                               [&] { return self->loops_ == 0 && self->starts_ == 1; }))
                VKRLogf(kVKRLogError, "[ERROR] The previous session's loops did not end");
        }
        // Each step blocks on the server, so staleness is looked at again between steps; a failed
        // or outdated step stops the chain before loops start.
        if (!self->stale() && self->enrollDevices() && !self->stale() && self->profileDevices() &&
            !self->stale())
            self->startRunLoops();
        // Queue threads are reused; a number left here would make unrelated later work on this
        // thread look stale.
        callerSession() = 0;
        std::lock_guard lock(self->loopsMutex_);
        --self->starts_;
        self->loopsChanged_.notifyAll();
    });
}

uint64_t &VKRCoordinator::callerSession() {
    thread_local uint64_t session = 0;
    return session;
}

bool VKRCoordinator::stale() const {
    const uint64_t mine = callerSession();
    // Zero marks a thread outside loops and start blocks, which is never stale. A loop carrying 3
    // becomes stale once session_ is 4.
    return mine != 0 && mine != session_;
}

bool VKRCoordinator::setState(const std::shared_ptr<VKRDevice> &device, int state) {
    // beginSession raises the number under this same mutex, so an old loop cannot pass the check
    // and then overwrite the state set for the new session.
    std::lock_guard lock(sessionMutex_);
    if (stale())
        return false;
    device->state = state;
    return true;
}

void VKRCoordinator::beginSession(int state) {
    {
        std::lock_guard lock(sessionMutex_);
        ++session_;
        // devices() takes devicesMutex_ while sessionMutex_ is held. Code holding devicesMutex_
        // must therefore not take sessionMutex_, or the two could deadlock.
        for (const auto &device : devices())
            device->state = state;
    }
    // Waking comes after the number is raised, so a woken loop already finds itself stale.
    for (const auto &device : devices())
        device->wakeWaits();
    std::lock_guard lock(networkMutex_);
    networkChanged_.notifyAll();
}

void VKRCoordinator::showFailure(const std::shared_ptr<VKRDevice> &device, const char *key) {
    if (auto display = device->display())
        display->goToFailure(VKRApplicationString(key));
}

bool VKRCoordinator::enrollDevices() {
    std::shared_ptr<VKRDisplay> local;
    {
        std::lock_guard lock(devicesMutex_);
        local = display_;
    }
    if (local)
        local->goToWaiting();
    auto serial = localSerial();
    VKRDeviceList answered;
    // A remote device that does not answer the ping is dropped from the session before the server
    // hears of it.
    for (const auto &device : devices())
        if (!isRemote(device) || device->pingTellisDevice())
            answered.push_back(device);
    setDevices(answered);

    auto rows = platform::Value::array();
    for (const auto &device : answered) {
        if (device->state != kVKRDeviceStateSessionStarted)
            continue;
        auto row = platform::Value::dictionary();
        auto deviceSerial = device->serialNumber();
        row.set("identifier", deviceSerial ? platform::Value(*deviceSerial) : platform::Value::null());
        if (deviceSerial && deviceSerial == serial)
            row.set("primaryDevice", true);
        rows.append(std::move(row));
    }
    auto &client = VKRConnectionManager::sharedInstance();
    std::optional<platform::Error> error;
    auto reply = client.enrollDevices(rows, &error);
    // The callback repeats the request into the same reply and error, clearing the error first so
    // that a successful repeat leaves no old one. It captures locals by reference, so it must not
    // outlive this call.
    checkNetworkError(error ? error->code() : 0, [&] {
        error.reset();
        reply = client.enrollDevices(rows, &error);
    });

    // An outdated start leaves quietly: its failure must not appear on the new session's screen.
    if (stale())
        return false;
    bool enrolled = reply && reply->isDictionary();
    if (enrolled) {
        // The reply maps serial to identifier, and one missing entry fails the whole enrolment.
        // With A and B sent and only A answered, A is briefly enrolled, then both are set to
        // failed below.
        for (const auto &device : devices()) {
            auto deviceSerial = device->serialNumber();
            const platform::Value *value = deviceSerial ? reply->find(*deviceSerial) : nullptr;
            // A device the reply does not name, or names with anything but text, is not enrolled:
            // its loop would report under no identifier.
            if (!value || !value->isText()) {
                enrolled = false;
                break;
            }
            device->setDeviceID(*value->asText());
            setState(device, kVKRDeviceStateEnrolled);
        }
    }
    if (enrolled)
        return true;
    VKRLogf(kVKRLogError, "[ERROR] Could not enroll devices: %@", errorText(error));
    VKRDeviceList kept;
    for (const auto &device : devices()) {
        setState(device, kVKRDeviceStateFailed);
        // A failed remote device is told to exit and leaves the list; the local one stays to show
        // the message.
        if (device->className() == "VKRRemoteTellisDevice") {
            if (auto display = device->display())
                display->goToExit();
            continue;
        }
        showFailure(device, "COULD_NOT_ENROLL");
        kept.push_back(device);
    }
    setDevices(std::move(kept));
    return false;
}

bool VKRCoordinator::profileDevices() {
    VKRDeviceList profiled;
    platform::Value::Array profiles;
    for (const auto &device : devices()) {
        // Only enrolled devices are asked for a profile; the rest stay in the list untouched.
        if (device->state != kVKRDeviceStateEnrolled) {
            profiled.push_back(device);
            continue;
        }
        auto profile = device->profile();
        // An enrolled device with an empty or non-dictionary profile is left out of both lists,
        // and so out of the session.
        if (profile.isDictionary() && profile.size() > 0) {
            profiles.push_back(std::move(profile));
            profiled.push_back(device);
        }
    }
    setDevices(profiled);

    auto &client = VKRConnectionManager::sharedInstance();
    std::optional<platform::Error> error;
    auto reply = client.sendProfilesForDevices(profiles, &error);
    checkNetworkError(error ? error->code() : 0, [&] {
        error.reset();
        reply = client.sendProfilesForDevices(profiles, &error);
    });
    if (stale())
        return false;
    bool passed = reply && reply->isDictionary();
    if (passed) {
        for (const auto &device : devices()) {
            auto identifier = device->deviceID();
            const platform::Value *value = identifier ? reply->find(*identifier) : nullptr;
            // Here only an explicit null rejects a device; an identifier absent from the reply
            // passes, unlike in enrollDevices.
            if (value && value->isNull()) {
                passed = false;
                break;
            }
            setState(device, kVKRDeviceStateIdle);
        }
    }
    if (passed)
        return true;
    VKRLogf(kVKRLogError, "[ERROR] Could not profile devices: %@", errorText(error));
    for (const auto &device : devices()) {
        setState(device, kVKRDeviceStateFailed);
        if (device->className() == "VKRRemoteTellisDevice") {
            if (auto display = device->display())
                display->goToExit();
        } else {
            showFailure(device, "COULD_NOT_PROFILE");
        }
    }
    return false;
}

void VKRCoordinator::startRunLoops() {
    auto self = shared_from_this();
    // Called outside a start block, the thread carries no number, so the loops take the current
    // session.
    const uint64_t session = callerSession() ? callerSession() : session_.load();
    for (const auto &device : devices()) {
        if (device->state != kVKRDeviceStateIdle)
            continue;
        {
            std::lock_guard lock(loopsMutex_);
            if (stale())
                return;
            // Counted under the lock before queuing, so a new session's start waits for this loop
            // even if it has not begun to run.
            ++loops_;
        }
        platform::Queue::global()->async([self, device, session] {
            callerSession() = session;
            self->runLoopForDevice(device);
            callerSession() = 0;
            std::lock_guard lock(self->loopsMutex_);
            --self->loops_;
            self->loopsChanged_.notifyAll();
        });
    }
}

bool VKRCoordinator::waitForLoops(platform::Duration timeout) {
    std::unique_lock lock(loopsMutex_);
    // kForever is passed through unchanged, as adding it to the current time would no longer mean
    // "no deadline".
    auto deadline =
        timeout == platform::kForever ? platform::kForever : platform::Clock::monotonic() + timeout;
    return loopsChanged_.waitUntil(lock, deadline, [this] { return loops_ == 0 && starts_ == 0; });
}

size_t VKRCoordinator::runningLoops() const {
    std::lock_guard lock(loopsMutex_);
    return loops_;
}

void VKRCoordinator::didPressCloseButton() {
    auto self = shared_from_this();
    platform::Queue::global()->async([self] {
        for (const auto &device : self->devices()) {
            // Without a network the server cannot be told, so the device exits directly; otherwise
            // it is marked unenrolled and signalled.
            if (!self->networkReachable()) {
                self->exitWithDevice(device);
                continue;
            }
            // Set before the signal, so whatever the signal wakes finds the flag already raised.
            device->unenrolled = true;
            self->signalDeviceForExit(device);
            // The screen change runs in its own block and does not hold up signalling the next
            // device.
            platform::Queue::global()->async([device] {
                if (auto display = device->display())
                    display->goToUnenroll();
            });
        }
    });
}

} // namespace Diagnostics
