#include "VKRLogTestDevice.h"

#include <VKRDevice.h>

#include <foundation/clock.h>

#include <map>
#include <mutex>

namespace Diagnostics {

namespace {

struct Kept {
    std::weak_ptr<VKRDevice> device;
    std::shared_ptr<VKRLogUtilities> logging;
};

std::mutex &keptMutex() {
    static std::mutex shared;
    return shared;
}

std::map<const VKRDevice *, Kept> &kept() {
    static std::map<const VKRDevice *, Kept> shared;
    return shared;
}

} // namespace

std::shared_ptr<VKRLogUtilities> VKRDeviceLogging(const std::shared_ptr<VKRDevice> &device) {
    if (!device)
        return nullptr;
    std::lock_guard lock(keptMutex());
    auto &all = kept();
    std::erase_if(all, [](const auto &entry) { return entry.second.device.expired(); });
    Kept &entry = all[device.get()];
    if (!entry.logging || entry.device.lock() != device)
        entry = {device, std::make_shared<VKRLogUtilities>()};
    return entry.logging;
}

void VKRForgetDeviceLogging() {
    std::lock_guard lock(keptMutex());
    kept().clear();
}

VKRLogTestDeviceValues &VKRLogTestDeviceValueSources() {
    static VKRLogTestDeviceValues sources{
        [](const VKRDevice &) { return platform::Value(platform::Clock::now()).description(); },
        {},
        {},
        {},
        {},
        {},
        {}};
    return sources;
}

platform::Value VKRLogTestDeviceValue(const VKRLogTestDeviceValues::Source &source, const VKRDevice &device) {
    return source ? source(device) : platform::Value();
}

} // namespace Diagnostics
