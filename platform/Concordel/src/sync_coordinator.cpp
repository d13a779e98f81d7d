/*
 * Runs the activity's side of a sync: listens for the scheduler, accepts its begin and tells a
 * delegate to start. The begin stays outstanding while the delegate reports progress through the
 * connection that asked, and syncDidComplete finally answers it. At most one begin is outstanding,
 * and a newer one supersedes it. The mutex guards the delegate, the connections and the
 * outstanding begin, and is released before replies, remote calls and the delegate's start
 * command.
 */
#include <Concordel/sync_coordinator.h>

#include <Concordel/activity_endpoint.h>
#include <Concordel/activity_interface.h>

#include <foundation/log.h>

#include <cerrno>

namespace {

void note(platform::log::Level level, const std::string &text) {
    platform::log::toSystemLog(level, "Concordel", text);
}

} // namespace

// Keeps the unanswered call with its connection, so the reply and the progress reports go back to
// whoever asked. The strong reference also keeps that connection alive while the sync runs.
struct CNYSyncCoordinator::Begin {
    std::shared_ptr<platform::xpc::InterfaceConnection> connection;
    platform::xpc::Invocation call;
    CNYSyncOptions options;
};

// Always returns a coordinator, even when the listener cannot be created; that one logs the error
// and receives no connections. The listener's handler is weak because the coordinator owns the
// listener.
std::shared_ptr<CNYSyncCoordinator>
CNYSyncCoordinator::syncCoordinatorWithServiceName(const std::string &serviceName) {
    auto coordinator = std::make_shared<CNYSyncCoordinator>(serviceName);
    auto listener = platform::xpc::Listener::create(serviceName, coordinator->queue_);
    if (!listener.ok()) {
        note(platform::log::Level::Error,
             "cannot serve " + serviceName + ": " + listener.error().localizedDescription());
        return coordinator;
    }
    coordinator->listener_ = std::move(listener).value();
    std::weak_ptr<CNYSyncCoordinator> weak = coordinator;
    coordinator->listener_->setEventHandler([weak](const platform::xpc::ListenerEvent &event) {
        if (auto self = weak.lock(); self && event.connection)
            self->accept(event.connection);
    });
    coordinator->listener_->resume();
    return coordinator;
}

CNYSyncCoordinator::CNYSyncCoordinator(std::string serviceName)
    : serviceName_(std::move(serviceName)),
      queue_(platform::Queue::serial("com.corvane.concordel." + serviceName_)) {}

// The listener is cancelled first so that no new connection is taken while the held ones are
// closed. The weak owner has expired by now, so the invalidation handlers do not call back into
// this object.
CNYSyncCoordinator::~CNYSyncCoordinator() {
    if (listener_)
        listener_->cancel();
    std::vector<std::shared_ptr<platform::xpc::InterfaceConnection>> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (const auto &connection : connections)
        connection->invalidate();
}

void CNYSyncCoordinator::setDelegate(const std::shared_ptr<CNYSyncCoordinatorDelegate> &delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

// Returns a copy made under the lock, or nullopt when no begin is outstanding.
std::optional<CNYSyncOptions> CNYSyncCoordinator::currentOptions() const {
    std::lock_guard lock(mutex_);
    return outstanding_ ? std::optional(outstanding_->options) : std::nullopt;
}

// The handlers can capture this directly: refused runs during this call, and the other two run
// only after the endpoint has locked the weak owner passed here.
void CNYSyncCoordinator::accept(const platform::xpc::ConnectionRef &connection) {
    auto served = CNYServeActivityConnection(
        connection, weak_from_this(),
        {.refused =
             [this](const std::optional<platform::xpc::PeerIdentity> &peer) {
                 note(platform::log::Level::Error, serviceName_ + ": refused a connection from pid " +
                                                       std::to_string(peer ? peer->pid : 0) + " (" +
                                                       (peer ? peer->executable : std::string("unknown")) +
                                                       ") without the entitlement " +
                                                       kCNYSchedulerEntitlement);
             },
         .begin = [this](const CNYServedActivityConnection &asking,
                         const platform::xpc::Invocation &call) { begin(asking, call); },
         .invalidated =
             [this](const CNYServedActivityConnection &gone) {
                 std::lock_guard lock(mutex_);
                 // The connection passed in can be null if it was already destroyed. An
                 // outstanding begin holds its connection strongly, so a null does not match it.
                 std::erase_if(connections_, [&](const auto &held) { return held == gone || !held; });
                 // With its asker gone the begin can no longer be answered, so it is forgotten and
                 // later reports are dropped with a log entry.
                 if (outstanding_ && outstanding_->connection == gone)
                     outstanding_.reset();
             }});
    if (!served)
        return;
    {
        // Stored before resume, so that an invalidation right after it finds the entry to remove.
        std::lock_guard lock(mutex_);
        connections_.push_back(served);
    }
    served->resume();
}

void CNYSyncCoordinator::begin(const std::shared_ptr<platform::xpc::InterfaceConnection> &connection,
                               const platform::xpc::Invocation &call) {
    auto options =
        CNYSyncOptions::decode(call.arguments().empty() ? platform::Value() : call.arguments()[0].value);
    // Options that do not decode are answered at once and leave an outstanding begin untouched.
    if (!options) {
        call.reply(
            {platform::Value(false),
             platform::Error(platform::kGeneralErrorDomain, platform::kCoderReadCorruptError).toValue()});
        return;
    }
    std::shared_ptr<Begin> superseded;
    std::shared_ptr<CNYSyncCoordinatorDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // The swap and the delegate lookup share one lock, so two begins arriving together cannot
        // both stay outstanding. If A is running when B arrives, B takes its place and A is
        // answered NO with ECANCELED below.
        superseded = std::exchange(outstanding_, std::make_shared<Begin>(Begin{connection, call, *options}));
        delegate = delegate_.lock();
    }
    if (superseded)
        superseded->call.reply(
            {platform::Value(false), platform::Error::posix(ECANCELED, "superseded").toValue()});
    if (!delegate) {
        note(platform::log::Level::Error, serviceName_ + ": a begin with no delegate to start the sync");
        return;
    }
    // The begin is stored before this is queued, so the delegate can read currentOptions when it
    // starts. The capture keeps the coordinator alive until the command has run.
    queue_->async([self = shared_from_this(), delegate] {
        delegate->syncCoordinatorDidReceiveStartSyncCommand(*self);
    });
}

// Finds the connection of the outstanding begin, or logs what was dropped and returns null. The
// strong result lets callers send after the lock is released.
std::shared_ptr<platform::xpc::InterfaceConnection> CNYSyncCoordinator::reportTarget(const char *what) const {
    std::lock_guard lock(mutex_);
    if (!outstanding_) {
        note(platform::log::Level::Error, serviceName_ + ": dropped " + what + " while no sync was begun");
        return nullptr;
    }
    return outstanding_->connection;
}

void CNYSyncCoordinator::reportProgress(double progress) {
    if (auto target = reportTarget("a progress report"))
        target->remoteObjectProxy()->call(kCNYDidUpdateProgress, {platform::Value(progress)});
}

void CNYSyncCoordinator::syncDidCompleteSending() {
    if (auto target = reportTarget("the end of sending"))
        target->remoteObjectProxy()->call(kCNYDidCompleteSending, {});
}

// Taking the begin out under the lock ensures it is answered once: a second completion finds
// nothing, logs and returns.
void CNYSyncCoordinator::syncDidComplete() {
    std::shared_ptr<Begin> finished;
    {
        std::lock_guard lock(mutex_);
        finished = std::exchange(outstanding_, nullptr);
    }
    if (!finished) {
        note(platform::log::Level::Error, serviceName_ + ": dropped the completion while no sync was begun");
        return;
    }
    finished->call.reply({platform::Value(true), platform::Value()});
}
