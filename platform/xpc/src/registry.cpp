// Process-wide registries: in-process listeners, the in-process identity and faults, and the live
// connections and listeners that termination imminent reaches.
#include "registry.h"

#include "connection_core.h"
#include "listener_core.h"

#include <map>
#include <mutex>
#include <vector>

namespace platform::xpc {

namespace {

// Holds the process's shared tables behind one mutex, which each function takes for itself.
// Listeners and connections are held weakly, so being listed here does not keep them alive; dead
// entries count as absent and are dropped when another object is tracked or their name is used
// again. Functions that call announce() first collect strong references under the mutex, then
// release it before the call.
struct InProcessState {
    std::mutex mutex;
    bool enabled = false;
    std::optional<PeerIdentity> identity;
    std::map<std::string, InProcess::Fault> faults;
    std::map<std::string, std::weak_ptr<detail::ListenerCore>> listeners;
    std::vector<std::weak_ptr<detail::ConnectionCore>> connections;
    std::vector<std::weak_ptr<detail::ListenerCore>> allListeners;
};

// Lives for the process: reader threads may still use it while static destructors run.
InProcessState &state() {
    static auto *s = new InProcessState;
    return *s;
}

// Runs before each addition to a list, so dead entries stay only until the next object of that
// kind is tracked.
template <typename T> void prune(std::vector<std::weak_ptr<T>> &list) {
    std::erase_if(list, [](const std::weak_ptr<T> &w) { return w.expired(); });
}

} // namespace

void InProcess::enable() {
    std::lock_guard lock(state().mutex);
    state().enabled = true;
}

// Identity and faults return to their defaults, but registered listeners stay in the map and can
// still be found by name while they live.
void InProcess::disable() {
    std::lock_guard lock(state().mutex);
    state().enabled = false;
    state().identity.reset();
    state().faults.clear();
}

bool InProcess::enabled() {
    std::lock_guard lock(state().mutex);
    return state().enabled;
}

void InProcess::setPeerIdentity(PeerIdentity identity) {
    std::lock_guard lock(state().mutex);
    state().identity = std::move(identity);
}

void InProcess::setFault(const std::string &name, Fault fault) {
    std::shared_ptr<detail::ListenerCore> live;
    {
        std::lock_guard lock(state().mutex);
        state().faults[name] = fault;
        auto it = state().listeners.find(name);
        if (it != state().listeners.end())
            live = it->second.lock();
    }
    // Called without the mutex, which is not recursive: a call from announce() back into this
    // registry would otherwise deadlock.
    if (live && fault == Fault::FailRegistration)
        live->announce(ListenerError::RegistrationLost);
}

InProcess::Fault InProcess::fault(const std::string &name) {
    std::lock_guard lock(state().mutex);
    auto it = state().faults.find(name);
    return it == state().faults.end() ? Fault::None : it->second;
}

Value InProcess::nonDictionaryValue() { return Value("not a dictionary"); }

namespace detail {

bool registerInProcessListener(const std::string &name, const std::shared_ptr<ListenerCore> &listener) {
    std::lock_guard lock(state().mutex);
    auto &slot = state().listeners[name];
    // A name seen for the first time gets an empty slot, which locks to null just as a dead
    // listener does, so both count as free.
    if (slot.lock())
        return false;
    slot = listener;
    return true;
}

void unregisterInProcessListener(const std::string &name, const ListenerCore *listener) {
    std::lock_guard lock(state().mutex);
    auto it = state().listeners.find(name);
    if (it == state().listeners.end())
        return;
    auto live = it->second.lock();
    // A listener may remove only its own entry or a dead one. If B holds the name and A, which
    // failed to register it, unregisters, the pointers differ and B stays. A listener already
    // being destroyed no longer locks, so its entry goes through the first test.
    if (!live || live.get() == listener)
        state().listeners.erase(it);
}

std::shared_ptr<ListenerCore> inProcessListener(const std::string &name) {
    std::lock_guard lock(state().mutex);
    auto it = state().listeners.find(name);
    return it == state().listeners.end() ? nullptr : it->second.lock();
}

// The identity set by setPeerIdentity() wins; otherwise this process describes itself, and if that
// fails the caller gets a default PeerIdentity, not an error.
PeerIdentity inProcessIdentity() {
    {
        std::lock_guard lock(state().mutex);
        if (state().identity)
            return *state().identity;
    }
    auto self = PeerIdentity::current();
    return self.ok() ? std::move(self).value() : PeerIdentity{};
}

void trackConnection(const std::shared_ptr<ConnectionCore> &core) {
    std::lock_guard lock(state().mutex);
    prune(state().connections);
    state().connections.push_back(core);
}

void trackListener(const std::shared_ptr<ListenerCore> &core) {
    std::lock_guard lock(state().mutex);
    prune(state().allListeners);
    state().allListeners.push_back(core);
}

void announceTerminationImminent() {
    std::vector<std::shared_ptr<ConnectionCore>> connections;
    std::vector<std::shared_ptr<ListenerCore>> listeners;
    {
        std::lock_guard lock(state().mutex);
        for (auto &w : state().connections)
            if (auto c = w.lock())
                connections.push_back(std::move(c));
        for (auto &w : state().allListeners)
            if (auto l = w.lock())
                listeners.push_back(std::move(l));
    }
    // The strong references keep each object alive through its call. Anything tracked after the
    // lists were copied is not told.
    for (auto &l : listeners)
        l->announce(ListenerError::TerminationImminent);
    for (auto &c : connections)
        c->announce(ConnectionError::TerminationImminent);
}

} // namespace detail
} // namespace platform::xpc
