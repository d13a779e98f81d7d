// The browser's side of the history push agent (see agent_client.h).
#include <testing/push/agent_client.h>

#include <xpc/connection.h>
#include <xpc/frame.h>
#include <xpc/notify.h>

#include <dispatch/queue.h>

#include <mutex>
#include <optional>

namespace testing_push {

using namespace platform;
using namespace platform::xpc;

namespace {

// These constants both register the operations in historyPushAgentInterface and name them in the
// client's calls, so the two sides of a lookup cannot drift apart.
constexpr const char *kGet = "getPushNotifications:";
constexpr const char *kAcknowledge = "acknowledgePendingPushNotifications";
constexpr const char *kClear = "clearAcknowledgedPushNotifications";

// One call's outcome, set once by whichever of its reply and its error comes.
struct Outcome {
    std::mutex mutex;
    ClockCondition done;
    // Empty until the first outcome arrives; waiters use has_value() as their wake-up condition.
    std::optional<Result<PushNotificationFlags>> result;

    void set(Result<PushNotificationFlags> r) {
        std::lock_guard lock(mutex);
        // The first outcome wins: an error that comes after the reply, or the other way round,
        // leaves the stored result as it was.
        if (!result)
            result.emplace(std::move(r));
        done.notifyAll();
    }
};

Error timedOut(const std::string &operation) {
    return Error::make(kXPCErrorDomain, kXPCErrorTimedOut, operation + " got no answer in time");
}

} // namespace

InterfaceRef historyPushAgentInterface() {
    // Built on the first call and shared by later ones; the language makes this initialisation
    // safe when several threads arrive together.
    static InterfaceRef interface = [] {
        auto i = Interface::make("WQXCloudHistoryPushAgent");
        // Only this operation declares reply arguments, two plain values. The other two declare
        // none, which is why oneWay needs a later query to learn that they arrived.
        i->add(kGet, {}, std::vector<ArgumentKind>{ArgumentKind::value(), ArgumentKind::value()});
        i->add(kAcknowledge, {});
        i->add(kClear, {});
        return InterfaceRef(i);
    }();
    return interface;
}

std::string PushNotificationFlags::description() const {
    return std::string("unacknowledged ") + (unacknowledged ? "YES" : "NO") + ", acknowledged " +
           (acknowledged ? "YES" : "NO");
}

HistoryAgentClient::HistoryAgentClient(std::string name)
    : connection_(InterfaceConnection::make(Connection::create(std::move(name)))) {
    // The interface is set before resume, so the connection knows its operations by the time it
    // starts.
    connection_->setRemoteObjectInterface(historyPushAgentInterface());
    connection_->resume();
}

HistoryAgentClient::~HistoryAgentClient() { connection_->invalidate(); }

Result<PushNotificationFlags> HistoryAgentClient::getPushNotifications(Duration timeout) {
    // Shared with both handlers, because a reply or error may still come after a timeout has made
    // this method return; a local object would be gone by then.
    auto outcome = std::make_shared<Outcome>();
    auto proxy = connection_->remoteObjectProxy([outcome](const Error &e) { outcome->set(e); });
    proxy->call(kGet, {}, [outcome](const Arguments &reply) {
        // The types are checked first because the flags below are dereferenced without a further
        // test.
        if (reply.size() != 2 || !reply[0].value.isBoolean() || !reply[1].value.isBoolean()) {
            outcome->set(
                Error::make(kXPCErrorDomain, kXPCErrorInterfaceRefused, "a reply that is not two booleans"));
            return;
        }
        outcome->set(PushNotificationFlags{*reply[0].value.asBool(), *reply[1].value.asBool()});
    });
    // The predicate is tested under the lock, so an outcome set before this point ends the wait at
    // once.
    std::unique_lock lock(outcome->mutex);
    if (!outcome->done.waitFor(lock, timeout, [&] { return outcome->result.has_value(); }))
        return timedOut(kGet);
    return *outcome->result;
}

// Sends an operation that has no reply, then uses a getPushNotifications round trip as proof of
// delivery. The timeout covers that query, whose flags are dropped.
Status HistoryAgentClient::oneWay(const std::string &operation, Duration timeout) {
    auto failure = std::make_shared<Outcome>();
    connection_->remoteObjectProxy([failure](const Error &e) { failure->set(e); })->call(operation, {});
    {
        // Catches an error already reported when the call returned. Only the error handler sets
        // this outcome, so a result here is an error.
        std::lock_guard lock(failure->mutex);
        if (failure->result)
            return failure->result->error();
    }
    // The agent answers calls in the order they came: once a later query is answered, this call has
    // been taken in.
    auto after = getPushNotifications(timeout);
    if (!after.ok())
        return std::move(after).error();
    return {};
}

Status HistoryAgentClient::acknowledgePendingPushNotifications(Duration timeout) {
    return oneWay(kAcknowledge, timeout);
}

Status HistoryAgentClient::clearAcknowledgedPushNotifications(Duration timeout) {
    return oneWay(kClear, timeout);
}

// Owned jointly by the watcher and its notification handler, so a handler still running while the
// watcher is destroyed finds a live mutex and counter.
struct PushReceivedWatcher::State {
    mutable std::mutex mutex;
    mutable ClockCondition changed;
    uint64_t count = 0;
    bool interrupted = false;
};

PushReceivedWatcher::PushReceivedWatcher() : state_(std::make_shared<State>()) {
    observer_ =
        distributed::addObserver(kPushReceivedNotification, Queue::serial("push-received-watcher"),
                                 [state = state_](const std::string &, const std::string &, const Value &) {
                                     std::lock_guard lock(state->mutex);
                                     ++state->count;
                                     state->changed.notifyAll();
                                 });
}

PushReceivedWatcher::~PushReceivedWatcher() { distributed::removeObserver(observer_); }

uint64_t PushReceivedWatcher::count() const {
    std::lock_guard lock(state_->mutex);
    return state_->count;
}

// Waits for a total since construction, not for new arrivals: with three notifications counted,
// waitForCount(3) returns at once. The answer comes from the count itself, so an interrupted wait
// is still true if the total was reached.
bool PushReceivedWatcher::waitForCount(uint64_t count, Duration timeout) const {
    std::unique_lock lock(state_->mutex);
    state_->changed.waitFor(lock, timeout, [&] { return state_->count >= count || state_->interrupted; });
    return state_->count >= count;
}

void PushReceivedWatcher::interrupt() {
    std::lock_guard lock(state_->mutex);
    // Never reset, so after an interruption later waits no longer block, whatever total they ask
    // for.
    state_->interrupted = true;
    state_->changed.notifyAll();
}

} // namespace testing_push
