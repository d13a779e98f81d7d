// The registration table of notifications.
#include "notify_registry.h"

namespace platform::xpc::detail {

// Keeps registrations under rising ids and a state value per name, all guarded by one mutex. add
// is addOwned with owner 0, and entries leave by id or by owner. fire collects the matching
// callbacks under the lock and calls them after releasing it, so a callback may itself add or
// remove registrations without deadlock.
uint64_t NotifyRegistry::add(std::string name, Deliver deliver) {
    return addOwned(0, std::move(name), std::move(deliver));
}

uint64_t NotifyRegistry::addOwned(uint64_t owner, std::string name, Deliver deliver) {
    std::lock_guard lock(mutex_);
    uint64_t id = nextId_++;
    entries_.emplace(id, Entry{owner, std::move(name), std::move(deliver)});
    return id;
}

bool NotifyRegistry::remove(uint64_t id) {
    std::lock_guard lock(mutex_);
    return entries_.erase(id) > 0;
}

// Passing 0 would drop every entry made through add.
void NotifyRegistry::removeOwner(uint64_t owner) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [owner](const auto &item) { return item.second.owner == owner; });
}

void NotifyRegistry::fire(const std::string &name, const Value &payload, bool includeWildcard) {
    std::vector<Deliver> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto &[id, entry] : entries_)
            if (entry.name == name || (includeWildcard && entry.name.empty()))
                targets.push_back(entry.deliver);
    }
    // Callbacks run in order of registration, as the map is sorted by id. One removed after the
    // copy was taken is still called this time.
    for (const auto &deliver : targets)
        deliver(payload);
}

std::optional<std::string> NotifyRegistry::nameOf(uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end())
        return std::nullopt;
    return it->second.name;
}

// States live apart from the entries, so a value outlasts the registrations of its name.
void NotifyRegistry::setState(const std::string &name, uint64_t state) {
    std::lock_guard lock(mutex_);
    states_[name] = state;
}

uint64_t NotifyRegistry::state(const std::string &name) {
    std::lock_guard lock(mutex_);
    auto it = states_.find(name);
    // A name never set reads as 0, and asking doesn't create an entry.
    return it == states_.end() ? 0 : it->second;
}

} // namespace platform::xpc::detail
