// One registry device: its state as last read, and its property observers.
#include <FarloRegistry/properties.h>
#include <FarloRegistry/registry.h>

namespace FarloRegistry {

using namespace platform;

std::string FRDevice::pairingID() const {
    std::lock_guard lock(mutex_);
    return state_.pairingID;
}

bool FRDevice::isPaired() const {
    std::lock_guard lock(mutex_);
    return state_.paired;
}

bool FRDevice::isActive() const {
    std::lock_guard lock(mutex_);
    return state_.active;
}

std::optional<Value> FRDevice::valueForProperty(std::string_view property) const {
    std::lock_guard lock(mutex_);
    // Answered before the lookup, so an entry stored under this name would not be seen.
    if (property == FRDevicePropertyIsPaired)
        return Value(state_.paired);
    auto it = state_.properties.find(property);
    if (it == state_.properties.end())
        return std::nullopt;
    return it->second;
}

void FRDevice::addPropertyObserver(const std::shared_ptr<FRDevicePropertyObserver> &observer,
                                   std::set<std::string> properties) {
    if (!observer)
        return;
    std::lock_guard lock(mutex_);
    // Adding the same observer twice makes two watches, and watchesFor then returns both.
    watches_.push_back({observer, std::move(properties)});
}

void FRDevice::removePropertyObserver(const FRDevicePropertyObserver *observer) {
    std::lock_guard lock(mutex_);
    // Drops each watch of this observer, whatever properties it named, and also those whose
    // observer is gone.
    std::erase_if(watches_, [observer](const Watch &w) {
        auto held = w.observer.lock();
        return !held || held.get() == observer;
    });
}

// Replaces the state as a whole, so properties missing from the new one disappear. Nothing is
// announced here; that is left to the registry.
void FRDevice::update(State state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

// Returns copies so that observers can be called without mutex_ held; an observer that asks the
// device for a value would otherwise deadlock. An observer may have expired, so the caller must
// lock each weak pointer and check it.
std::vector<FRDevice::Watch> FRDevice::watchesFor(const std::string &property) const {
    std::lock_guard lock(mutex_);
    std::vector<Watch> out;
    for (const auto &w : watches_)
        if (w.properties.empty() || w.properties.count(property))
            out.push_back(w);
    return out;
}

} // namespace FarloRegistry
