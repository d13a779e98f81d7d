/*
 * Builds and runs the sync daemon: it creates the scheduler, attaches metrics observers to it and
 * serves three XPC services that drive or watch it. A listener hands each new connection to its
 * accept method, which checks the entitlement, exports an object whose handlers call the
 * scheduler, records the connection and resumes it. Progress clients also get a delegate that
 * forwards scheduler events to them. The connection lists are shared between accept methods,
 * invalidation handlers and stop, and are guarded by mutex_. Handlers hold the daemon and
 * scheduler weakly, so an open connection does not keep either alive.
 */
#include <concordeld/daemon.h>

#include <concordeld/file_manager.h>

#include <Concordel/daemon_interfaces.h>
#include <Concordel/framework.h>
#include <FarloRegistry/registry.h>
#include <Helmkit/log.h>

#include <dispatch/run_loop.h>
#include <xpc/event_stream.h>

using platform::xpc::ConnectionRef;
using platform::xpc::ExportedObject;
using platform::xpc::InterfaceConnection;
using platform::xpc::Invocation;

namespace {

Helmkit::Log &log() { return CNYLogInitIfNeeded(); }

platform::Value labelValue(const std::optional<CNYActivityInfo> &info) {
    return info ? platform::Value(info->label) : platform::Value();
}

bool entitled(const ConnectionRef &connection, const char *entitlement) {
    // A connection without peer information counts as not entitled.
    const auto &peer = connection->peer();
    return peer && peer->hasEntitlement(entitlement);
}

std::optional<CNYSyncOptions> optionsOf(const Invocation &call) {
    // A call without arguments yields no options, just like options that fail to decode; the start
    // handlers then do nothing.
    return call.arguments().empty() ? std::nullopt : CNYSyncOptions::decode(call.arguments()[0].value);
}

} // namespace

// The served object of a progress client: a progress delegate toward the scheduler, the progress
// server toward the client.
class CNDProgressDelegateConnection : public CNDProgressDelegate {
public:
    CNDProgressDelegateConnection(std::shared_ptr<InterfaceConnection> connection, bool entitled)
        : connection_(std::move(connection)), entitled_(entitled) {}
    bool entitled() const { return entitled_; }
    // The client's proxy, or none for an unentitled client.
    platform::xpc::RemoteProxyRef progressClient() const {
        // This is the one gate for outgoing events: send goes through it, so an unentitled client
        // receives none of the scheduler's notifications even if the delegate is called.
        return entitled_ ? connection_->remoteObjectProxy() : nullptr;
    }
    void schedulerDidFinishActivity(CNDScheduler &, const std::optional<CNYActivityInfo> &finished,
                                    const std::optional<platform::Error> &error,
                                    const std::optional<CNYActivityInfo> &next) override {
        // The next activity goes before the finished one, the reverse of this method's parameter
        // order. An absent activity or error is sent as an empty value, so the argument count
        // stays at three.
        send(kCNYScheduledActivityChanged,
             platform::xpc::Arguments{labelValue(next), labelValue(finished),
                                      error ? error->toValue() : platform::Value()});
    }
    void schedulerDidUpdateActivityProgress(CNDScheduler &, float activityProgress,
                                            float totalProgress) override {
        send(kCNYScheduledActivityProgressChanged,
             platform::xpc::Arguments{platform::Value(static_cast<double>(activityProgress)),
                                      platform::Value(static_cast<double>(totalProgress))});
    }
    void schedulerDidComplete(CNDScheduler &) override { send(kCNYScheduledActivitiesDidComplete, {}); }
    void schedulerDidChangeProgressState(CNDScheduler &, int64_t state) override {
        send(kCNYScheduledActivitiesProgressStateChanged,
             platform::xpc::Arguments{platform::Value(static_cast<long long>(state))});
    }

private:
    void send(const char *operation, platform::xpc::Arguments arguments) {
        if (auto client = progressClient())
            client->call(operation, std::move(arguments));
    }
    std::shared_ptr<InterfaceConnection> connection_;
    const bool entitled_;
};

std::shared_ptr<CNDaemon> CNDaemon::sharedInstance() {
    // The lambda runs once, on the first call, and later calls share its result. That first call
    // may block, because the default file manager waits for the pairing store path.
    static std::shared_ptr<CNDaemon> daemon = [] {
        CNDaemonSettings settings;
        settings.storageFolder = CNDFileManager::defaultManager().storageURL();
        settings.scheduler.resumeContextURL = CNDResumeContext::defaultURL(settings.storageFolder);
        settings.pairingID = [] {
            return FarloRegistry::FRPairedDeviceRegistry::sharedInstance().pairingID();
        };
        return make(std::move(settings));
    }();
    return daemon;
}

std::shared_ptr<CNDaemon> CNDaemon::make(CNDaemonSettings settings) {
    auto daemon = std::shared_ptr<CNDaemon>(new CNDaemon(std::move(settings)));
    // start hands out weak_from_this through listen, which works only once a shared pointer owns
    // the daemon, so this can't move into the constructor.
    daemon->start();
    return daemon;
}

CNDaemon::CNDaemon(CNDaemonSettings settings)
    : settings_(std::move(settings)),
      listenerQueue_(platform::Queue::serial("com.corvane.concordeld.listeners")),
      notificationQueue_(platform::Queue::serial("com.corvane.concordeld.notificationq")) {}

CNDaemon::~CNDaemon() { stop(); }

void CNDaemon::start() {
    // The scheduler comes first, since the observers below are added to it and the accept methods
    // copy scheduler_ as soon as a listener delivers a connection.
    scheduler_ = CNDScheduler::make(settings_.scheduler);
    auto tellis = std::make_shared<CNDSchedulerTellisObserver>(settings_.sinks);
    auto tallyhold = std::make_shared<CNDSchedulerTallyholdLogger>(
        settings_.storageFolder + "/tallyholdLogger.dat", settings_.sinks);
    auto power = std::make_shared<CNDSchedulerPowerLogger>(settings_.sinks);
    loggers_ = {tellis, tallyhold, power};
    for (const auto &logger : loggers_)
        scheduler_->addSchedulingObserver(logger);

    platform::xpc::EventStreams::setHandler(
        platform::xpc::kNotifyMatchingStream, notificationQueue_, [](const platform::xpc::Message &event) {
            log().logf(5, "CNDaemon got xpc stream event: %@", event.value().description());
        });
    // An entry is null when its service could not be created; the daemon then carries on with the
    // others, and stop skips the null.
    listeners_.push_back(listen(kCNYToolServiceName, &CNDaemon::acceptTool));
    listeners_.push_back(listen(kCNYProgressServiceName, &CNDaemon::acceptProgress));
    listeners_.push_back(listen(kCNYConnectionServiceName, &CNDaemon::acceptClient));

    syncStateManager_ = CNDSyncStateManager::make({settings_.storageFolder, settings_.pairingID, true});
    // The provider given to the scheduler and the summary observer holds the manager weakly, so
    // neither extends its life. Once the manager is gone it reports no state, which the summary
    // observer does not treat as unknown.
    std::weak_ptr<CNDSyncStateManager> weakManager = syncStateManager_;
    auto stateValue = [weakManager]() -> std::optional<uint64_t> {
        if (auto manager = weakManager.lock())
            return manager->syncState().syncState;
        return std::nullopt;
    };
    scheduler_->setDeviceSyncStateProvider(stateValue);
    // Made after the manager, whose first load the initiator's first check reads.
    syncInitiator_ = CNDSyncInitiator::make({syncStateManager_, nullptr});
    cuffetSyncStateObserver_ = CNDCuffetSyncStateObserver::make({stateValue, settings_.publishSummary, true});
}

// Can run more than once, as the destructor calls it too: a second pass finds the lists empty.
// Listeners are cancelled before the connections are collected.
void CNDaemon::stop() {
    for (const auto &listener : listeners_)
        if (listener)
            listener->cancel();
    listeners_.clear();
    std::vector<std::shared_ptr<InterfaceConnection>> connections;
    {
        std::lock_guard lock(mutex_);
        // The list is swapped out under the lock and invalidated after it is released. The
        // invalidation handlers take the same mutex, so invalidating while holding it could
        // deadlock.
        connections.swap(connections_);
        progressClients_.clear();
    }
    for (const auto &connection : connections)
        connection->invalidate();
    cuffetSyncStateObserver_.reset();
}

void CNDaemon::run() {
    platform::RunLoop::main().run();
    // The main run loop is not expected to return; if it does, the process aborts rather than
    // going on without it.
    std::abort();
}

platform::xpc::ListenerRef CNDaemon::listen(const char *name,
                                            void (CNDaemon::*accept)(const ConnectionRef &)) {
    auto listener = platform::xpc::Listener::create(name, listenerQueue_);
    // Failure is logged and returned as null instead of being thrown, so one unavailable service
    // does not stop the start of the daemon.
    if (!listener.ok()) {
        log().logf(3, "cannot serve %@: %@", name, listener.error().description());
        return nullptr;
    }
    std::weak_ptr<CNDaemon> weak = weak_from_this();
    (*listener)->setEventHandler([weak, accept](const platform::xpc::ListenerEvent &event) {
        // An event that arrives after the daemon is gone, or that carries no connection, is
        // ignored. Otherwise the member pointer selects the accept method for this service.
        auto self = weak.lock();
        if (self && event.connection)
            ((*self).*accept)(event.connection);
    });
    (*listener)->resume();
    return *listener;
}

// Keeps a connection alive in connections_ until it is invalidated. Callers do this before
// resuming it, so the handler that removes the entry is in place before any traffic.
void CNDaemon::hold(const std::shared_ptr<InterfaceConnection> &connection) {
    std::weak_ptr<CNDaemon> weak = weak_from_this();
    // The handler is stored in the connection itself, so a strong reference here would form a
    // cycle and the connection would never be freed.
    std::weak_ptr<InterfaceConnection> weakConnection = connection;
    connection->setInvalidationHandler([weak, weakConnection] {
        auto self = weak.lock();
        if (!self)
            return;
        std::lock_guard lock(self->mutex_);
        auto gone = weakConnection.lock();
        std::erase_if(self->connections_, [&](const auto &held) { return held == gone; });
    });
    std::lock_guard lock(mutex_);
    connections_.push_back(connection);
}

void CNDaemon::acceptTool(const ConnectionRef &connection) {
    // An unentitled peer is cancelled before any interface is exported, so it can't reach the
    // handlers below.
    if (!entitled(connection, kCNYToolEntitlement)) {
        connection->cancel();
        log().logf(4, "Tool connection %@ is missing entitlement",
                   connection->peer() ? connection->peer()->pid : 0);
        return;
    }
    auto served = InterfaceConnection::make(connection);
    served->setExportedInterface(CNYToolInterfaceXPCInterface());
    auto object = ExportedObject::make(CNYToolInterfaceXPCInterface());
    std::weak_ptr<CNDScheduler> scheduler = scheduler_;
    object->on(kCNYGetOrderedActivityInfos, [](const Invocation &call) {
        // Without a reply to fill there is no use in loading the activity list from disk.
        if (!call.hasReply())
            return;
        platform::Value::Array infos;
        for (const auto &info : CNDLoadActivityInfos(CNYGetClientListDirectory()))
            infos.push_back(info.encoded());
        call.reply(platform::xpc::Arguments{platform::Value(std::move(infos))});
    });
    object->on(kCNYStartSyncWithOptions, [scheduler](const Invocation &call) {
        // The request is dropped without an answer when the options are missing or unreadable, or
        // the scheduler is gone.
        auto options = optionsOf(call);
        if (auto held = scheduler.lock(); held && options)
            held->scheduleActivitiesWithOptions(*options);
    });
    object->on(kCNYClearCurrentResumeContext, [scheduler](const Invocation &) {
        if (auto held = scheduler.lock())
            held->clearCurrentResumeContext();
    });
    served->setExportedObject(object);
    hold(served);
    served->resume();
}

void CNDaemon::acceptClient(const ConnectionRef &connection) {
    // Refuses in the same way as acceptTool, but writes no log entry. An accepted client can start
    // a sync and do nothing else.
    if (!entitled(connection, kCNYClientEntitlement)) {
        connection->cancel();
        return;
    }
    auto served = InterfaceConnection::make(connection);
    served->setExportedInterface(CNYConnectionXPCInterface());
    auto object = ExportedObject::make(CNYConnectionXPCInterface());
    std::weak_ptr<CNDScheduler> scheduler = scheduler_;
    object->on(kCNYStartSyncWithOptions, [scheduler](const Invocation &call) {
        auto options = optionsOf(call);
        if (auto held = scheduler.lock(); held && options)
            held->scheduleActivitiesWithOptions(*options);
    });
    served->setExportedObject(object);
    hold(served);
    served->resume();
}

void CNDaemon::acceptProgress(const ConnectionRef &connection) {
    auto served = InterfaceConnection::make(connection);
    served->setRemoteObjectInterface(CNYProgressClientXPCInterface());
    // Unlike the other two services, a missing entitlement does not end the connection. The result
    // is stored in the delegate, and the client stays connected but gets only blank state and a
    // note.
    const bool allowed = entitled(connection, kCNYProgressObserverEntitlement);
    auto delegate = std::make_shared<CNDProgressDelegateConnection>(served, allowed);
    auto object = ExportedObject::make(CNYProgressServerXPCInterface());
    std::weak_ptr<CNDScheduler> scheduler = scheduler_;
    // The delegate owns the connection, and the connection owns the exported object, so a strong
    // capture in the handler would close a cycle. progressClients_ holds the owning reference.
    std::weak_ptr<CNDProgressDelegateConnection> weakDelegate = delegate;
    object->on(kCNYGetCurrentState, [scheduler, weakDelegate](const Invocation &call) {
        auto asking = weakDelegate.lock();
        auto held = scheduler.lock();
        if (!asking || !asking->entitled() || !held) {
            // An unentitled client gets a reply of the usual five-value shape, with zeros and
            // empty values, so it is not left waiting and learns nothing of the real state.
            call.reply(platform::xpc::Arguments{platform::Value(0), platform::Value(), platform::Value(0.0),
                                                platform::Value(0.0), platform::Value()});
            return;
        }
        const CNDSchedulerState state = held->getCurrentState();
        call.reply(platform::xpc::Arguments{
            platform::Value(static_cast<long long>(state.progressState)), labelValue(state.currentActivity),
            platform::Value(static_cast<double>(state.activityProgress)),
            platform::Value(static_cast<double>(state.totalProgress)), platform::Value()});
    });
    served->setExportedInterface(CNYProgressServerXPCInterface());
    served->setExportedObject(object);
    std::weak_ptr<CNDaemon> weak = weak_from_this();
    std::weak_ptr<InterfaceConnection> weakServed = served;
    served->setInvalidationHandler([weak, weakServed, scheduler, weakDelegate] {
        // The scheduler is told to forget the delegate before mutex_ is taken, so it is not called
        // with the lock held.
        if (auto held = scheduler.lock(); held)
            if (auto gone = weakDelegate.lock())
                held->removeProgressDelegate(gone.get());
        auto self = weak.lock();
        if (!self)
            return;
        std::lock_guard lock(self->mutex_);
        auto gone = weakServed.lock();
        std::erase_if(self->connections_, [&](const auto &held) { return held == gone; });
        std::erase_if(self->progressClients_,
                      [&](const auto &held) { return !gone || held == weakDelegate.lock(); });
    });
    {
        // Both lists are filled before the connection is resumed on either path below, so an
        // invalidation that follows finds the entries it has to erase.
        std::lock_guard lock(mutex_);
        connections_.push_back(served);
        progressClients_.push_back(delegate);
    }
    // Resumed before it joins the scheduler's delegates, so scheduler events are sent only over a
    // connection that is already running.
    if (allowed) {
        served->resume();
        scheduler_->addProgressDelegate(delegate);
        return;
    }
    log().logf(3, "Client %@ is not entitled to be a progress observer",
               connection->peer() ? connection->peer()->pid : 0);
    // Told before its connection is resumed, so the note goes out ahead of any answer to a request
    // the client already sent.
    served->remoteObjectProxy()->call(kCNYNoteClientNotEntitled, platform::xpc::Arguments{platform::Value(
                                                                     kCNYProgressObserverEntitlement)});
    served->resume();
}
