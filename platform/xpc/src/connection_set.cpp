/*
 * Holds client connections strongly until each is invalidated or the set is drained. Invalidation
 * handlers reach the shared list through weak references, so one that fires after the set's state
 * has gone does nothing.
 */
#include <xpc/connection_set.h>

#include <algorithm>

namespace platform::xpc {

void InterfaceConnectionSet::keep(const std::shared_ptr<InterfaceConnection> &client) {
    std::weak_ptr<State> weakState = state_;
    std::weak_ptr<InterfaceConnection> weakClient = client;
    client->setInvalidationHandler([weakState, weakClient] {
        auto state = weakState.lock();
        if (!state)
            return;
        // Locked before the mutex and so released after it: erasing the entry cannot run the
        // connection's destructor under the lock.
        auto gone = weakClient.lock();
        std::lock_guard lock(state->mutex);
        std::erase_if(state->connections, [&](const auto &c) { return c == gone; });
    });
    std::lock_guard lock(state_->mutex);
    state_->connections.push_back(client);
}

size_t InterfaceConnectionSet::count() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections.size();
}

std::vector<std::shared_ptr<InterfaceConnection>> InterfaceConnectionSet::drain() {
    std::vector<std::shared_ptr<InterfaceConnection>> taken;
    std::lock_guard lock(state_->mutex);
    taken.swap(state_->connections);
    return taken;
}

} // namespace platform::xpc
