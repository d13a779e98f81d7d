// The two XPC endpoints: who may connect, what each operation does, and the maps-app connections as
// peers the server broadcasts to. A peer without the endpoint's entitlement is cancelled before it
// can call anything.
#include <FLCServer/server.h>

#include <FLCServer/xpc_interfaces.h>

#include <Skorvath/log.h>
#include <xpc/connection.h>
#include <xpc/listener.h>

namespace flc {

namespace {

using platform::xpc::Invocation;

// Reads one argument as raw bytes. An index past the end and a value that is not data both give
// none, so the handlers below can pass positions on without checking how many arguments the peer
// sent.
std::optional<platform::Data> dataArgument(const Invocation &call, size_t index) {
    if (index >= call.arguments().size())
        return std::nullopt;
    const platform::Data *bytes = call.arguments()[index].value.asData();
    return bytes ? std::optional(*bytes) : std::nullopt;
}

// A maps-app connection's remote object.
class XPCMapsAppPeer : public FLMapsAppPeer {
public:
    // The connection is held weakly because this peer is stored in the endpoint tables and handed
    // to the server; a strong reference would keep the connection alive for as long as either held
    // the peer.
    explicit XPCMapsAppPeer(std::weak_ptr<platform::xpc::InterfaceConnection> connection)
        : connection_(std::move(connection)) {}
    void startDirectionsToPreviewRoute(std::function<void()> done) override {
        call("startDirectionsToPreviewRouteWithCompletionHandler:", {}, std::move(done));
    }
    void clearPreviewRoute(std::function<void()> done) override {
        call("clearPreviewRouteWithCompletionHandler:", {}, std::move(done));
    }
    void stopDirections() override { call("stopDirections", {}, nullptr); }
    void updateDroppedPin(const platform::Value &pin) override { call("updateDroppedPin:", {pin}, nullptr); }
    void updateHistoryItem(const platform::Value &item) override {
        call("updateHistoryItem:", {item}, nullptr);
    }

private:
    // Shared path of the operations above. The weak connection is locked for the length of the
    // call; once it is gone the call is dropped and `done` is not run.
    void call(const std::string &operation, platform::xpc::Arguments arguments, std::function<void()> done) {
        auto connection = connection_.lock();
        if (!connection)
            return;
        // A reply block is passed only when someone waits for it. The one-way operations give a
        // null `done`, which must not be wrapped, since calling an empty std::function throws.
        if (done)
            connection->remoteObjectProxy()->call(operation, std::move(arguments),
                                                  [done](const platform::xpc::Arguments &) { done(); });
        else
            connection->remoteObjectProxy()->call(operation, std::move(arguments));
    }
    std::weak_ptr<platform::xpc::InterfaceConnection> connection_;
};

} // namespace

// The listeners and the connections they accepted. It is held through a shared pointer because the
// invalidation handlers capture it and may run after the server is gone. `mutex` guards the two
// connection lists and the peer map, whose raw keys serve for identity only and are not
// dereferenced.
struct FLCServer::Endpoints {
    std::shared_ptr<platform::xpc::Listener> skorvath, maps;
    std::mutex mutex;
    std::vector<std::shared_ptr<platform::xpc::InterfaceConnection>> skorvathConnections, mapsConnections;
    std::map<const platform::xpc::InterfaceConnection *, std::shared_ptr<XPCMapsAppPeer>> mapsPeers;
};

// The event handlers keep the server weakly, so listening does not prolong its life. The server
// must already be owned by a shared pointer here: before that, weak_from_this() gives an empty
// pointer and each event would be ignored.
void FLCServer::listen() {
    endpoints_ = std::make_shared<Endpoints>();
    std::weak_ptr<FLCServer> weak = weak_from_this();
    // Each endpoint gets its own serial queue, named after it with ".listener" added. A listener
    // that cannot be made is logged and skipped, and the other is still served.
    for (const char *name : {kSkorvathEndpoint, kMapsEndpoint}) {
        auto listener =
            platform::xpc::Listener::create(name, platform::Queue::serial(std::string(name) + ".listener"));
        if (!listener.ok()) {
            SKVLog(kServerLogCategory, platform::log::Level::Error, "Cannot serve %@: %@", std::string(name),
                   listener.error().localizedDescription());
            continue;
        }
        auto made = std::move(listener).value();
        // Copied into a string that the handler owns, as it tells accept() which entitlement to
        // demand and which interface to export.
        const std::string service = name;
        made->setEventHandler([weak, service](const platform::xpc::ListenerEvent &event) {
            if (auto self = weak.lock(); self && event.connection)
                self->accept(service, event.connection);
        });
        made->resume();
        (service == kSkorvathEndpoint ? endpoints_->skorvath : endpoints_->maps) = std::move(made);
    }
}

// Listeners are cancelled before the connections are collected. Does nothing when listen() has not
// run.
void FLCServer::stopListening() {
    if (!endpoints_)
        return;
    for (const auto &listener : {endpoints_->skorvath, endpoints_->maps})
        if (listener)
            listener->cancel();
    // Connections are moved out under the lock and invalidated after it is released, because their
    // invalidation handlers take the same non-recursive mutex.
    std::vector<std::shared_ptr<platform::xpc::InterfaceConnection>> connections;
    {
        std::lock_guard lock(endpoints_->mutex);
        connections.swap(endpoints_->skorvathConnections);
        connections.insert(connections.end(), endpoints_->mapsConnections.begin(),
                           endpoints_->mapsConnections.end());
        endpoints_->mapsConnections.clear();
        // With the map emptied, a maps invalidation handler that runs later finds no peer and so
        // skips removeMapsAppPeer().
        endpoints_->mapsPeers.clear();
    }
    for (const auto &connection : connections)
        connection->invalidate();
}

// Checks the peer, builds the exported object for its service, records the connection, and resumes
// it last. Both branches follow the same order: handlers, table entry, invalidation handler.
void FLCServer::accept(const std::string &service, const platform::xpc::ConnectionRef &connection) {
    const auto &peer = connection->peer();
    // A connection whose peer is unknown is refused like one without the entitlement, and is
    // logged as pid 0, "unknown". The service name is itself the entitlement's name, so holding
    // one endpoint's entitlement does not open the other.
    if (!peer || !peer->hasEntitlement(service)) {
        SKVLog(kServerLogCategory, platform::log::Level::Error,
               "Refusing a connection to %@ from pid %@ (%@) without its entitlement", service,
               std::to_string(peer ? peer->pid : 0), peer ? peer->executable : std::string("unknown"));
        connection->cancel();
        return;
    }
    SKVLog(kServerLogCategory, platform::log::Level::Debug, "Accepted a connection to %@ from pid %@ (%@)",
           service, std::to_string(peer->pid), peer->executable);
    auto served = platform::xpc::InterfaceConnection::make(connection);
    std::weak_ptr<platform::xpc::InterfaceConnection> weakServed = served;
    std::weak_ptr<FLCServer> weak = weak_from_this();
    // A copy of the shared pointer for the handlers, which can then clean the tables without
    // reaching through the server.
    auto endpoints = endpoints_;
    const bool maps = service == kMapsEndpoint;
    auto object = platform::xpc::ExportedObject::make(maps ? FLMapsXPCInterface() : FLCServerXPCInterface());
    if (maps) {
        served->setExportedInterface(FLMapsXPCInterface());
        served->setRemoteObjectInterface(FLMapsAppXPCInterface());
        // Made before the operations are registered, since showPreviewRoute passes its address on
        // to tell the server which maps connection asked.
        auto peerObject = std::make_shared<XPCMapsAppPeer>(weakServed);
        object->on("checkinForNavigationControl", [](const Invocation &) {})
            .on("showPreviewRoute:forContext:",
                [weak, caller = peerObject.get()](const Invocation &call) {
                    if (auto self = weak.lock())
                        self->showPreviewRoute(dataArgument(call, 0), dataArgument(call, 1), caller);
                })
            .on("requestSyncUpdateWithReply:",
                [weak](const Invocation &call) {
                    // The invocation is copied into the closure, so the reply can be sent after
                    // this handler has returned. The two sync operations below do the same.
                    if (auto self = weak.lock())
                        self->requestSyncUpdate([call] { call.reply({}); });
                })
            .on("syncBookmarksWithReply:",
                [weak](const Invocation &call) {
                    if (auto self = weak.lock())
                        self->syncBookmarks([call] { call.reply({}); });
                })
            .on("syncHistoryWithReply:",
                [weak](const Invocation &call) {
                    if (auto self = weak.lock())
                        self->syncHistory([call] { call.reply({}); });
                })
            .on("setDroppedPin:", [weak](const Invocation &call) {
                auto self = weak.lock();
                if (!self)
                    return;
                // A missing argument and a null value are treated alike: both become none, which
                // clears the pins instead of setting one.
                const platform::Value pin =
                    call.arguments().empty() ? platform::Value() : call.arguments()[0].value;
                self->setDroppedPin(pin.isNull() ? std::nullopt : std::optional(pin));
            });
        {
            std::lock_guard lock(endpoints->mutex);
            endpoints->mapsPeers[served.get()] = peerObject;
        }
        addMapsAppPeer(peerObject);
        // Captures the connection's raw address, not `served`: a handler stored in the connection
        // that owned it would keep it alive in a cycle.
        served->setInvalidationHandler([weak, endpoints, raw = served.get()] {
            // Keeps the peer alive after it leaves the map, so that its address is still valid
            // when removeMapsAppPeer() is called outside the lock.
            std::shared_ptr<XPCMapsAppPeer> gone;
            {
                std::lock_guard lock(endpoints->mutex);
                if (auto found = endpoints->mapsPeers.find(raw); found != endpoints->mapsPeers.end()) {
                    gone = found->second;
                    endpoints->mapsPeers.erase(found);
                }
                std::erase_if(endpoints->mapsConnections,
                              [raw](const auto &held) { return held.get() == raw; });
            }
            if (auto self = weak.lock(); self && gone)
                self->removeMapsAppPeer(gone.get());
        });
    } else {
        served->setExportedInterface(FLCServerXPCInterface());
        // The connection's address is its identity towards the server: it goes along with route
        // details, comes back as `navigation` when a session is ended, and is given to
        // forgetNavigationConnection() at the end.
        const void *reporter = served.get();
        object
            ->on("pingForNavigationBarrier:",
                 [weak](const Invocation &call) {
                     // The reply itself is put on the route queue instead of being sent from here,
                     // which is what lets the ping act as a barrier for route work.
                     if (auto self = weak.lock())
                         self->onRouteQueue([call] { call.reply({}); });
                 })
            .on("invalidateNavigationSessionWithRouteContext:",
                [weak, endpoints](const Invocation &call) {
                    if (auto self = weak.lock())
                        self->invalidateNavigationSessionWithRouteContext(
                            dataArgument(call, 0), [endpoints](const void *navigation) {
                                // The server names the connection by address only. It is looked up
                                // among the live ones, so an address whose connection has already
                                // left the list matches nothing and is not dereferenced.
                                std::shared_ptr<platform::xpc::InterfaceConnection> found;
                                {
                                    std::lock_guard lock(endpoints->mutex);
                                    for (const auto &held : endpoints->skorvathConnections)
                                        if (held.get() == navigation)
                                            found = held;
                                }
                                // Outside the lock, because the invalidation handler below locks
                                // the same mutex to erase this connection.
                                if (found)
                                    found->invalidate();
                            });
                })
            .on(kSKVDidChangeActiveTileGroup, [](const Invocation &) {})
            .on(kSKVDidChangePairedDeviceReachability, [](const Invocation &) {})
            .on(kSKVUpdateNavigationRouteDetails,
                [weak, reporter](const Invocation &call) {
                    if (auto self = weak.lock())
                        self->updateNavigationRouteDetails(dataArgument(call, 0), dataArgument(call, 1),
                                                           dataArgument(call, 2), reporter);
                })
            .on(kSKVUpdateNavigationRouteStatus, [weak](const Invocation &call) {
                if (auto self = weak.lock())
                    self->updateNavigationRouteStatus(dataArgument(call, 0));
            });
        {
            std::lock_guard lock(endpoints->mutex);
            endpoints->skorvathConnections.push_back(served);
        }
        served->setInvalidationHandler([weak, endpoints, reporter] {
            {
                std::lock_guard lock(endpoints->mutex);
                std::erase_if(endpoints->skorvathConnections,
                              [reporter](const auto &held) { return held.get() == reporter; });
            }
            // Runs after the list entry is erased and the lock released, so the server can drop
            // what it holds under this address without the endpoint mutex being held.
            if (auto self = weak.lock())
                self->forgetNavigationConnection(reporter);
        });
    }
    // Shared end of both branches. The maps connection joins its list only here, while the
    // navigation one was added in its branch.
    served->setExportedObject(object);
    if (maps) {
        std::lock_guard lock(endpoints->mutex);
        endpoints->mapsConnections.push_back(served);
    }
    // Must stay last: once resumed, the connection can deliver calls and its invalidation, and
    // both need the exported object, the handlers and the table entries in place.
    served->resume();
}

} // namespace flc
