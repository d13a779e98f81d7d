/*
 * Holds one device's serial, identifier, current test, display and back-off timer behind a single
 * mutex, since several threads read and replace them. Getters return copies taken under the lock,
 * so callers use them after it is released.
 */
#include "VKRDevice.h"

#include "VKRTestOperation.h"

#include <Tessivo/device_property.h>

#include <utility>

namespace Diagnostics {

std::optional<std::string> VKRDevice::serialNumber() const {
    {
        std::lock_guard lock(mutex_);
        // The device's own serial wins; without one, the serial of the machine running this code
        // is used, queried outside the lock.
        if (serialNumber_)
            return serialNumber_;
    }
    auto value = Tessivo::deviceProperty("SerialNumber");
    if (value && value->isText())
        return *value->asText();
    return std::nullopt;
}

std::optional<std::string> VKRDevice::deviceID() const {
    std::lock_guard lock(mutex_);
    return deviceID_;
}

void VKRDevice::setDeviceID(std::optional<std::string> identifier) {
    std::lock_guard lock(mutex_);
    deviceID_ = std::move(identifier);
}

std::shared_ptr<VKRTestOperation> VKRDevice::currentTest() const {
    std::lock_guard lock(mutex_);
    // The returned pointer keeps the test alive even if another thread replaces it.
    return currentTest_;
}

void VKRDevice::setCurrentTest(std::shared_ptr<VKRTestOperation> test) {
    std::lock_guard lock(mutex_);
    currentTest_ = std::move(test);
}

std::shared_ptr<VKRDisplay> VKRDevice::display() const {
    std::lock_guard lock(mutex_);
    return display_;
}

void VKRDevice::setDisplay(std::shared_ptr<VKRDisplay> display) {
    std::lock_guard lock(mutex_);
    display_ = std::move(display);
}

std::optional<platform::Semaphore> VKRDevice::backoffTimer() const {
    std::lock_guard lock(mutex_);
    return backoffTimer_;
}

platform::Semaphore VKRDevice::newBackoffTimer() {
    std::lock_guard lock(mutex_);
    // A fresh semaphore starts at 0, so a signal left on the previous timer cannot cut this
    // back-off short.
    backoffTimer_ = platform::Semaphore(0);
    return *backoffTimer_;
}

void VKRDevice::signalBackoffTimer() const {
    // Before the first back-off there is no timer, and the signal is dropped.
    if (auto timer = backoffTimer())
        timer->signal();
}

std::string VKRDevice::logSerial() const { return serialNumber().value_or("(null)"); }

} // namespace Diagnostics
