// Change observation. An observation of "a.b.c" is registered on its object for the first key
// "a"; when the path goes on, it holds a child observation of "b.c" on the object linked at "a",
// which relays the child's changes as changes of the whole path. A change of "a" itself moves the
// child to the new linked object (rewiring) before reporting.
//
// Each observation has its own recursive mutex, held while its block runs and while it is removed,
// so after remove() returns the block is not running and never runs again; an observer may remove
// itself from inside its block.
#include <foundation/observable.h>

#include <algorithm>
#include <atomic>

namespace platform {

namespace {

std::pair<std::string, std::string> splitFirst(const std::string &path) {
    size_t dot = path.find('.');
    if (dot == std::string::npos)
        return {path, {}};
    return {path.substr(0, dot), path.substr(dot + 1)};
}

// The object holding the last key of a path (nullptr when a link on the way is missing), that key,
// and what keeps the object alive while it is used.
struct Hop {
    const Observable *object;
    std::string key;
    std::shared_ptr<Observable> holder;
};

Hop lastHop(const Observable &start, std::string path) {
    Hop hop{&start, {}, nullptr};
    for (;;) {
        auto [first, rest] = splitFirst(path);
        if (rest.empty() || !hop.object) {
            hop.key = first;
            return hop;
        }
        hop.holder = hop.object->objectForKey(first);
        hop.object = hop.holder.get();
        path = rest;
    }
}

} // namespace

struct ObservationToken::State {
    std::string key;      // the first key of the path, observed on the owner
    std::string rest;     // the path after it ("" for a plain key)
    std::string fullPath; // as the observer gave it (reported in changes)
    unsigned options = 0;
    ObservationBlock block;
    void *context = nullptr;
    std::weak_ptr<Observable::Impl> owner;

    std::recursive_mutex mutex; // held while the block runs
    std::atomic<bool> removed{false};
    // The child observation, on the object linked at `key` when `rest` is not empty. Its mutex is
    // never held while another lock is taken: a relay from the child takes the child's mutex and
    // then ours, so ours must never be held while the child's is taken.
    std::mutex childMutex;
    ObservationToken child;
    Value pendingOld;
    std::shared_ptr<Observable> pendingOldObject;

    void deliver(Change change) {
        std::lock_guard lock(mutex);
        if (removed)
            return;
        change.keyPath = fullPath;
        change.context = context;
        block(change);
    }
};

struct Observable::Impl {
    std::mutex mutex;
    std::vector<std::shared_ptr<ObservationToken::State>> observations;
    // observations.size(), readable without the mutex so that unobserved changes cost one load.
    std::atomic<size_t> observationCount{0};
    std::map<std::string, std::vector<std::string>> affecting; // key -> the keys it affects

    // The keys whose observers hear a change of `key`: itself and every key depending on it, by this
    // object's own table and the shared one.
    std::vector<std::string> keysChangedBy(const std::string &key,
                                           const Observable::DependentKeyTable *shared) {
        std::vector<std::string> out{key};
        auto add = [&](const std::vector<std::string> &keys) {
            for (const auto &k : keys)
                if (std::find(out.begin(), out.end(), k) == out.end())
                    out.push_back(k);
        };
        for (size_t i = 0; i < out.size(); ++i) {
            if (auto it = affecting.find(out[i]); it != affecting.end())
                add(it->second);
            if (shared)
                if (auto it = shared->find(out[i]); it != shared->end())
                    add(it->second);
        }
        return out;
    }

    std::vector<std::shared_ptr<ObservationToken::State>>
    observersOf(const std::string &key, const Observable::DependentKeyTable *shared) {
        std::lock_guard lock(mutex);
        auto keys = keysChangedBy(key, shared);
        std::vector<std::shared_ptr<ObservationToken::State>> out;
        for (auto &o : observations)
            if (std::find(keys.begin(), keys.end(), o->key) != keys.end())
                out.push_back(o);
        return out;
    }
};

ObservationToken::ObservationToken(ObservationToken &&other) noexcept : state_(std::move(other.state_)) {}

ObservationToken &ObservationToken::operator=(ObservationToken &&other) noexcept {
    if (this != &other) {
        remove();
        state_ = std::move(other.state_);
    }
    return *this;
}

void ObservationToken::remove() {
    auto state = std::move(state_);
    if (!state)
        return;
    if (auto owner = state->owner.lock()) {
        std::lock_guard lock(owner->mutex);
        std::erase(owner->observations, state);
        owner->observationCount.store(owner->observations.size(), std::memory_order_release);
    }
    {
        std::lock_guard lock(state->mutex);
        state->removed = true;
        state->block = nullptr;
    }
    ObservationToken child;
    {
        std::lock_guard lock(state->childMutex);
        std::swap(child, state->child);
    }
    child.remove();
}

Observable::Observable() = default;

Observable::Impl &Observable::impl() const {
    if (Impl *made = implPointer_.load(std::memory_order_acquire))
        return *made;
    // Two threads may both be first (an observer arriving while the object changes on its own).
    static std::mutex making;
    std::lock_guard lock(making);
    if (!impl_) {
        impl_ = std::make_shared<Impl>();
        implPointer_.store(impl_.get(), std::memory_order_release);
    }
    return *impl_;
}

std::shared_ptr<const Observable::DependentKeyTable>
Observable::dependentKeyTable(const std::map<std::string, std::vector<std::string>> &affectingKeysByKey) {
    auto table = std::make_shared<DependentKeyTable>();
    for (const auto &[key, affectingKeys] : affectingKeysByKey)
        for (const auto &k : affectingKeys) {
            auto &list = (*table)[k];
            if (std::find(list.begin(), list.end(), key) == list.end())
                list.push_back(key);
        }
    return table;
}
Observable::~Observable() = default;

Value Observable::valueForKey(const std::string &) const { return {}; }
std::shared_ptr<Observable> Observable::objectForKey(const std::string &) const { return nullptr; }

Value Observable::valueForKeyPath(const std::string &keyPath) const {
    Hop hop = lastHop(*this, keyPath);
    return hop.object ? hop.object->valueForKey(hop.key) : Value();
}

namespace {

std::shared_ptr<Observable> objectForKeyPath(const Observable &self, const std::string &keyPath) {
    Hop hop = lastHop(self, keyPath);
    return hop.object ? hop.object->objectForKey(hop.key) : nullptr;
}

// (Re)creates the child observation of a path's remainder on the object now linked at its key.
// Called with no lock of `state` held.
void attachChild(const std::shared_ptr<ObservationToken::State> &state, const Observable &owner) {
    ObservationToken fresh;
    if (auto linked = owner.objectForKey(state->key)) {
        std::weak_ptr<ObservationToken::State> parent = state;
        fresh = linked->observe(state->rest, state->options & ~static_cast<unsigned>(kObserveInitial),
                                [parent](const Change &c) {
                                    if (auto p = parent.lock())
                                        p->deliver(c);
                                });
    }
    {
        std::lock_guard lock(state->childMutex);
        if (!state->removed) // else remove() has taken the child already: drop the fresh one
            std::swap(fresh, state->child);
    }
    fresh.remove(); // the old child (or the unwanted fresh one), outside every lock
}

} // namespace

ObservationToken Observable::observe(const std::string &keyPath, unsigned options, ObservationBlock block,
                                     void *context) {
    auto state = std::make_shared<ObservationToken::State>();
    auto [key, rest] = splitFirst(keyPath);
    state->key = key;
    state->rest = rest;
    state->fullPath = keyPath;
    state->options = options;
    state->block = std::move(block);
    state->context = context;
    Impl &owner = impl();
    state->owner = impl_;
    if (!rest.empty())
        attachChild(state, *this);
    {
        std::lock_guard lock(owner.mutex);
        owner.observations.push_back(state);
        owner.observationCount.store(owner.observations.size(), std::memory_order_release);
    }
    if (options & kObserveInitial) {
        Change initial;
        initial.isInitial = true;
        if (options & kObserveNew) {
            initial.newValue = valueForKeyPath(keyPath);
            initial.newObject = objectForKeyPath(*this, keyPath);
        }
        state->deliver(std::move(initial));
    }
    return ObservationToken(std::move(state));
}

bool Observable::hasObservers() const {
    const Impl *made = implPointer_.load(std::memory_order_acquire);
    return made && made->observationCount.load(std::memory_order_acquire) != 0;
}

void Observable::willChange(const std::string &key) {
    if (!hasObservers())
        return;
    for (auto &state : impl().observersOf(key, sharedDependents_.get())) {
        std::lock_guard lock(state->mutex);
        if (state->removed)
            continue;
        state->pendingOld = valueForKeyPath(state->fullPath);
        state->pendingOldObject = objectForKeyPath(*this, state->fullPath);
        if (state->options & kObservePrior) {
            Change prior;
            prior.isPrior = true;
            if (state->options & kObserveOld) {
                prior.oldValue = state->pendingOld;
                prior.oldObject = state->pendingOldObject;
            }
            state->deliver(std::move(prior));
        }
    }
}

void Observable::didChange(const std::string &key) {
    if (!hasObservers())
        return;
    for (auto &state : impl().observersOf(key, sharedDependents_.get())) {
        if (!state->rest.empty())
            attachChild(state, *this);
        std::lock_guard lock(state->mutex);
        if (state->removed)
            continue;
        Change change;
        if (state->options & kObserveOld) {
            change.oldValue = std::move(state->pendingOld);
            change.oldObject = std::move(state->pendingOldObject);
        }
        if (state->options & kObserveNew) {
            change.newValue = valueForKeyPath(state->fullPath);
            change.newObject = objectForKeyPath(*this, state->fullPath);
        }
        state->pendingOld = Value();
        state->pendingOldObject.reset();
        state->deliver(std::move(change));
    }
}

void Observable::setDependentKeys(const std::string &key, std::vector<std::string> affectingKeys) {
    Impl &own = impl();
    std::lock_guard lock(own.mutex);
    for (auto &k : affectingKeys) {
        auto &list = own.affecting[k];
        if (std::find(list.begin(), list.end(), key) == list.end())
            list.push_back(key);
    }
}

} // namespace platform
