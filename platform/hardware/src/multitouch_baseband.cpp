// The multitouch controller and the baseband controller over the description.
#include <hardware/radios.h>
#include <hardware/simulator.h>

namespace hardware {

using platform::Value;

// Null stands for both a planned fault and a description without "present" set to true. Both are
// settled before the registry lookup, so a failed open has no handle to release and adds nothing
// to the open count.
std::unique_ptr<MultitouchDevice> MultitouchDevice::openDefault() {
    if (Simulator::shared().shouldFail("multitouch.open") ||
        !section("multitouch")["present"].asBool().value_or(false))
        return nullptr;
    registry::Handle service = registry::matchingService(registry::serviceMatching(kMultitouchServiceClass));
    return std::unique_ptr<MultitouchDevice>(new MultitouchDevice(service));
}

MultitouchDevice::MultitouchDevice(registry::Handle service) : service_(service) {
    Simulator::shared().opened("multitouch.device");
}

// The device owns the handle it was built with; a zero handle means there is nothing to release.
MultitouchDevice::~MultitouchDevice() {
    if (service_)
        registry::release(service_);
    Simulator::shared().closed("multitouch.device");
}

std::unique_ptr<BasebandController> BasebandController::create() {
    if (Simulator::shared().shouldFail("baseband.create") ||
        !section("baseband")["present"].asBool().value_or(false))
        return nullptr;
    return std::unique_ptr<BasebandController>(new BasebandController);
}

// The creation time is the start from which isInReset measures.
BasebandController::BasebandController() : made_(platform::Clock::monotonic()) {
    Simulator::shared().opened("baseband.controller");
}

BasebandController::~BasebandController() { Simulator::shared().closed("baseband.controller"); }

// Nothing comes back for a planned fault and also for a missing or non-integer entry.
std::optional<int> BasebandController::maxRecoveryTime() const {
    if (Simulator::shared().shouldFail("baseband.recoveryTime"))
        return std::nullopt;
    auto seconds = section("baseband")["maxRecoveryTime"].asInt64();
    return seconds ? std::optional<int>(static_cast<int>(*seconds)) : std::nullopt;
}

std::optional<bool> BasebandController::isInReset() {
    if (Simulator::shared().shouldFail("baseband.readReset"))
        return std::nullopt;
    Value baseband = section("baseband");
    // With readsFailAfter 2, two reads succeed and bring reads_ to 2, then the third and later
    // ones fail. Reads failed by a planned fault return earlier and aren't counted.
    if (auto limit = baseband["readsFailAfter"].asInt64(); limit && reads_ >= *limit)
        return std::nullopt;
    ++reads_;
    double inResetFor = baseband["inResetFor"].asDouble().value_or(0);
    // With inResetFor 5 this is true until five seconds after creation; without the entry the
    // limit is 0 and the answer is false.
    return platform::toSeconds(platform::Clock::monotonic() - made_) < inResetFor;
}

} // namespace hardware
