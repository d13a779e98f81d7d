/*
 * Keeps the location managers, the in-use assertions and the controls that script events for them
 * around one shared, mutex-guarded state. A manager is registered there when made through its
 * factory; a scripted event looks up managers by identifier and reaches their delegates through
 * the main queue. Each manager guards its delegate and updating flag with its own mutex, which is
 * not held together with the shared one. Delegates run with neither lock held, so they may call
 * back into managers or controls.
 */
#include <location/location_manager.h>

#include <location/current_location.h>

#include <algorithm>
#include <functional>
#include <mutex>

namespace {

struct State {
    std::mutex mutex;
    location_controls::Records records;
    std::vector<std::string> held;
    // Weak, so the registry does not keep a manager alive after its users drop it.
    std::vector<std::weak_ptr<location::LocationManager>> managers;
};

State &state() {
    static State shared;
    return shared;
}

using Event = std::function<void(location::LocationManager &, location::LocationManagerDelegate &)>;

// Hands `event` to the delegates of the managers of `identifier` (only updating ones unless `all`).
void tell(const std::string &identifier, bool all, Event event) {
    // Strong references are collected under the lock and used after it is released, so the
    // managers cannot vanish in between and no manager's mutex is taken inside the shared one.
    std::vector<std::shared_ptr<location::LocationManager>> chosen;
    {
        std::lock_guard lock(state().mutex);
        for (const auto &weak : state().managers)
            if (auto manager = weak.lock(); manager && manager->effectiveBundleIdentifier() == identifier)
                chosen.push_back(std::move(manager));
    }
    for (const auto &manager : chosen) {
        // Updating is judged when the event is scripted, not when the block runs: a later start
        // does not bring back a skipped event, and a later stop does not cancel a queued one.
        if (!all && !manager->isUpdating())
            continue;
        platform::Queue::main()->async([manager, event] {
            // The delegate is looked up when the block runs, so one set after the event was
            // scripted still hears it, and a dead one is skipped.
            if (auto delegate = manager->delegate().lock())
                event(*manager, *delegate);
        });
    }
}

} // namespace

namespace location {

std::shared_ptr<LocationManager> LocationManager::initWithEffectiveBundleIdentifier(std::string identifier) {
    auto manager = std::make_shared<LocationManager>(std::move(identifier));
    std::lock_guard lock(state().mutex);
    // Expired entries are dropped whenever a manager is made, which keeps the list from growing
    // with dead ones.
    std::erase_if(state().managers, [](const auto &weak) { return weak.expired(); });
    state().managers.push_back(manager);
    state().records.managers.push_back(manager->effectiveBundleIdentifier());
    return manager;
}

LocationManager::LocationManager(std::string identifier)
    : effectiveBundleIdentifier_(std::move(identifier)) {}

LocationManager::~LocationManager() = default;

void LocationManager::setDelegate(const std::shared_ptr<LocationManagerDelegate> &delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

std::weak_ptr<LocationManagerDelegate> LocationManager::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void LocationManager::startUpdatingLocation() {
    {
        std::lock_guard lock(mutex_);
        updating_ = true;
    }
    {
        std::lock_guard lock(state().mutex);
        state().records.starts.push_back(effectiveBundleIdentifier_);
    }
    // The flag must already be set, because the queued delivery checks it. For a manager that no
    // shared pointer owns, the lock gives null and nothing is delivered.
    location::deliverStoredLocation(weak_from_this().lock());
}

void LocationManager::stopUpdatingLocation() {
    {
        std::lock_guard lock(mutex_);
        updating_ = false;
    }
    std::lock_guard lock(state().mutex);
    state().records.stops.push_back(effectiveBundleIdentifier_);
}

bool LocationManager::isUpdating() const {
    std::lock_guard lock(mutex_);
    return updating_;
}

std::shared_ptr<InUseAssertion> InUseAssertion::take(const std::string &bundleIdentifier,
                                                     const std::string &reason) {
    auto assertion = std::make_shared<InUseAssertion>(bundleIdentifier, reason);
    std::lock_guard lock(state().mutex);
    // Equal texts may be listed more than once, one entry for each assertion taken.
    state().held.push_back(bundleIdentifier + ": " + reason);
    return assertion;
}

InUseAssertion::InUseAssertion(std::string bundleIdentifier, std::string reason)
    : bundleIdentifier_(std::move(bundleIdentifier)), reason_(std::move(reason)) {}

InUseAssertion::~InUseAssertion() { invalidate(); }

void InUseAssertion::invalidate() {
    {
        std::lock_guard lock(mutex_);
        // Only the first call gets past this line. Without it, an explicit call followed by the
        // destructor would also erase the entry of another assertion with the same text.
        if (!std::exchange(valid_, false))
            return;
    }
    std::lock_guard lock(state().mutex);
    auto &held = state().held;
    // Removes a single matching entry, and tolerates finding none, as after reset() has emptied
    // the list.
    if (auto found = std::find(held.begin(), held.end(), bundleIdentifier_ + ": " + reason_);
        found != held.end())
        held.erase(found);
}

} // namespace location

namespace location_controls {

Records records() {
    std::lock_guard lock(state().mutex);
    return state().records;
}

std::vector<std::string> heldAssertions() {
    std::lock_guard lock(state().mutex);
    return state().held;
}

void deliverLocations(const std::string &identifier, const std::vector<location::Location> &locations) {
    // The locations are captured by copy because the block runs after the caller's vector may be
    // gone.
    tell(identifier, false, [locations](auto &manager, auto &delegate) {
        delegate.locationManagerDidUpdateLocations(manager, locations);
    });
}

void fail(const std::string &identifier, const platform::Error &error) {
    tell(identifier, false, [error](auto &manager, auto &delegate) {
        delegate.locationManagerDidFailWithError(manager, error);
    });
}

void pause(const std::string &identifier) {
    tell(identifier, false,
         [](auto &manager, auto &delegate) { delegate.locationManagerDidPauseLocationUpdates(manager); });
}

void resume(const std::string &identifier) {
    tell(identifier, false,
         [](auto &manager, auto &delegate) { delegate.locationManagerDidResumeLocationUpdates(manager); });
}

void changeAuthorization(const std::string &identifier, int32_t status) {
    // Passing true includes managers that are not updating.
    tell(identifier, true, [status](auto &manager, auto &delegate) {
        delegate.locationManagerDidChangeAuthorizationStatus(manager, status);
    });
}

void reset() {
    std::lock_guard lock(state().mutex);
    // Registered managers stay in the list, so one that outlives the reset can still be told of
    // events.
    state().records = {};
    state().held.clear();
}

} // namespace location_controls
