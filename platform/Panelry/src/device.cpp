/*
 * Answers questions about the device from one process-wide record of optional overrides. Each
 * getter returns the override if one is set and a default otherwise; reset() drops them all. The
 * record is separate from the Device object, and one mutex guards it in getters and setters alike,
 * so the identifier and its availability change together.
 */
#include <Panelry/device.h>

#include <mutex>

namespace Panelry {

namespace {

struct DeviceState {
    std::mutex mutex;
    std::optional<std::string> model;
    std::optional<std::string> systemVersion;
    std::optional<platform::UUID> vendorIdentifier;
    bool vendorIdentifierAvailable = true;
};

DeviceState &state() {
    static DeviceState s;
    return s;
}

// Made at random on first use and then fixed for the life of the process, so reset() does not
// change it.
const platform::UUID &processVendorIdentifier() {
    static const platform::UUID identifier = platform::UUID::random();
    return identifier;
}

} // namespace

Device &Device::current() {
    static Device device;
    return device;
}

std::string Device::model() const {
    std::lock_guard lock(state().mutex);
    return state().model.value_or("Phone");
}

std::string Device::systemVersion() const {
    std::lock_guard lock(state().mutex);
    return state().systemVersion.value_or("9.3");
}

std::optional<platform::UUID> Device::identifierForVendor() const {
    std::lock_guard lock(state().mutex);
    // Unavailability is checked first and hides even an identifier that was set.
    if (!state().vendorIdentifierAvailable)
        return std::nullopt;
    return state().vendorIdentifier ? *state().vendorIdentifier : processVendorIdentifier();
}

void Device::setModel(std::optional<std::string> model) {
    std::lock_guard lock(state().mutex);
    state().model = std::move(model);
}

void Device::setSystemVersion(std::optional<std::string> version) {
    std::lock_guard lock(state().mutex);
    state().systemVersion = std::move(version);
}

void Device::setIdentifierForVendor(std::optional<platform::UUID> identifier, bool available) {
    std::lock_guard lock(state().mutex);
    state().vendorIdentifier = identifier;
    state().vendorIdentifierAvailable = available;
}

void Device::reset() {
    std::lock_guard lock(state().mutex);
    state().model.reset();
    state().systemVersion.reset();
    state().vendorIdentifier.reset();
    state().vendorIdentifierAvailable = true;
}

} // namespace Panelry
