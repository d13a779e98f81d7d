// The exported-interface connections a service keeps for as long as their peers hold them: each
// leaves the set when it is invalidated, so a listener's delegate need not track them itself.
//
// Invariants: thread-safe; a connection's invalidation handler is the set's (set by keep()); the set
// may be destroyed before its connections, whose handlers then do nothing.
#pragma once

#include <xpc/interface.h>

#include <memory>
#include <mutex>
#include <vector>

namespace platform::xpc {

class InterfaceConnectionSet {
public:
    // Keeps `client` until it is invalidated (or the set is drained).
    void keep(const std::shared_ptr<InterfaceConnection> &client);
    size_t count() const;
    // Takes every connection out of the set, for a service that ends them.
    std::vector<std::shared_ptr<InterfaceConnection>> drain();

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<std::shared_ptr<InterfaceConnection>> connections;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace platform::xpc
