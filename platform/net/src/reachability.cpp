// Reachability handles. A process-wide table holds each address's flags (set by tests) and the
// live handles, so a change reaches every handle of the address through a run-loop source.
#include <net/reachability.h>

#include <arpa/inet.h>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::net {

// Per-handle state. The mutex guards callback and schedules; source starts out doing nothing and
// is replaced once by createWithAddress, before the handle is entered in the table.
struct NetworkReachability::State {
    std::mutex mutex;
    Callback callback;
    std::vector<std::pair<RunLoop *, std::string>> schedules;
    RunLoopSource source{[] {}};
};

namespace {

constexpr uint32_t kHostFlags = kReachabilityFlagsReachable | kReachabilityFlagsIsDirect;

struct Table {
    std::mutex mutex;
    // Three cases for getFlags: no entry gives kHostFlags, an entry with a value gives that value,
    // and an entry holding none makes the call return false.
    std::map<std::string, std::optional<uint32_t>> flags; // none: unreadable
    std::multimap<std::string, std::weak_ptr<NetworkReachability>> handles;
};

Table &table() {
    // Allocated once and never freed, so a handle destroyed during process exit can still lock the
    // table.
    static auto *t = new Table();
    return *t;
}

} // namespace

struct ReachabilityInternal {
    static void fire(NetworkReachability &r) { r.state_->source.signal(); }
};

std::shared_ptr<NetworkReachability> NetworkReachability::createWithAddress(const std::string &ipv4) {
    in_addr a{};
    if (inet_pton(AF_INET, ipv4.c_str(), &a) != 1)
        return nullptr;
    std::shared_ptr<NetworkReachability> r(new NetworkReachability(ipv4));
    std::weak_ptr<NetworkReachability> weak = r;
    // The source lives in the handle's state, so the closure holds a weak pointer; a strong one
    // would form a cycle and the destructor would never run.
    r->state_->source = RunLoopSource([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        Callback cb;
        {
            // Copied under the lock and called after it, so a callback may itself call setCallback
            // without deadlocking on this mutex.
            std::lock_guard lock(self->state_->mutex);
            cb = self->state_->callback;
        }
        // Stays 0 when getFlags fails, so the callback sees an unreadable address as having no
        // flags.
        uint32_t flags = 0;
        self->getFlags(&flags);
        if (cb)
            cb(*self, flags);
    });
    std::lock_guard lock(table().mutex);
    table().handles.emplace(ipv4, r);
    return r;
}

NetworkReachability::NetworkReachability(std::string address)
    : address_(std::move(address)), state_(std::make_shared<State>()) {}

NetworkReachability::~NetworkReachability() {
    state_->source.invalidate();
    std::lock_guard lock(table().mutex);
    auto [from, to] = table().handles.equal_range(address_);
    // This handle's weak entry has already expired when its destructor runs, so the sweep drops it
    // along with other dead entries for the address and keeps the live ones.
    for (auto it = from; it != to;)
        it = it->second.expired() ? table().handles.erase(it) : std::next(it);
}

bool NetworkReachability::getFlags(uint32_t *flags) const {
    std::lock_guard lock(table().mutex);
    auto it = table().flags.find(address_);
    if (it == table().flags.end()) {
        *flags = kHostFlags;
        return true;
    }
    if (!it->second)
        return false;
    *flags = *it->second;
    return true;
}

bool NetworkReachability::setCallback(Callback callback) {
    std::lock_guard lock(state_->mutex);
    state_->callback = std::move(callback);
    return true;
}

bool NetworkReachability::scheduleWithRunLoop(RunLoop &loop, const std::string &mode) {
    {
        std::lock_guard lock(state_->mutex);
        state_->schedules.emplace_back(&loop, mode);
    }
    loop.addSource(state_->source, mode);
    return true;
}

bool NetworkReachability::unscheduleFromRunLoop(RunLoop &loop, const std::string &mode) {
    {
        std::lock_guard lock(state_->mutex);
        std::erase_if(state_->schedules, [&](const auto &s) { return s.first == &loop && s.second == mode; });
    }
    loop.removeSource(state_->source, mode);
    return true;
}

namespace network_testing {
namespace {

void change(const std::string &ipv4, std::optional<uint32_t> flags) {
    // Declared outside the locked block: if one of these pointers ends up as the last owner, the
    // handle's destructor takes the table mutex, which must be free by then.
    std::vector<std::shared_ptr<NetworkReachability>> live;
    {
        std::lock_guard lock(table().mutex);
        table().flags[ipv4] = flags;
        auto [from, to] = table().handles.equal_range(ipv4);
        for (auto it = from; it != to; ++it)
            if (auto h = it->second.lock())
                live.push_back(std::move(h));
    }
    for (auto &h : live)
        ReachabilityInternal::fire(*h);
}

} // namespace

void setReachabilityFlags(const std::string &ipv4, uint32_t flags) { change(ipv4, flags); }
void failReachabilityFlags(const std::string &ipv4) { change(ipv4, std::nullopt); }

void resetReachability() {
    std::lock_guard lock(table().mutex);
    // Handles stay registered and are not signalled; they read kHostFlags the next time they ask.
    table().flags.clear();
}

} // namespace network_testing
} // namespace platform::net
