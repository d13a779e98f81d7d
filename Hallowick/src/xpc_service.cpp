// The agent's XPC side: its protocol as an interface, the listener on its mach service, the check of
// each new client and the object exported to it.
#include <Hallowick/WQXCloudHistoryPushAgent.h>

#include <foundation/log.h>
#include <foundation/process.h>

namespace Hallowick {

using platform::xpc::ArgumentKind;
using platform::xpc::Invocation;

// Serves the agent's three operations to other processes. registerXPCService() opens the listener,
// whose handler passes each new connection to listenerShouldAcceptNewConnection(); an accepted
// client gets the shared interface and an exported object of its own, whose handlers forward to
// the agent's methods. The listener and the exported objects hold the agent weakly, so an
// operation arriving late finds it gone instead of prolonging its life. invalidate() takes down
// the listener, the clients and the push connection.
platform::xpc::InterfaceRef WQXCloudHistoryPushAgentInterface() {
    static platform::xpc::InterfaceRef interface = [] {
        auto i = platform::xpc::Interface::make("WQXCloudHistoryPushAgent");
        // The two reply values are positional: unacknowledged first, then acknowledged, the order
        // in which both replies in exportedObject() send them.
        i->add("getPushNotifications:", {},
               std::vector<ArgumentKind>{ArgumentKind::value(), ArgumentKind::value()});
        i->add("acknowledgePendingPushNotifications", {});
        i->add("clearAcknowledgedPushNotifications", {});
        return platform::xpc::InterfaceRef(i);
    }();
    return interface;
}

platform::xpc::ExportedObjectRef WQXCloudHistoryPushAgent::exportedObject() {
    auto object = platform::xpc::ExportedObject::make(WQXCloudHistoryPushAgentInterface());
    // The agent keeps its clients, and they are given this object, so strong pointers in the
    // handlers could close a ring of ownership.
    std::weak_ptr<WQXCloudHistoryPushAgent> weak = weak_from_this();
    object->on("getPushNotifications:", [weak](const Invocation &call) {
        auto self = weak.lock();
        if (!self) // the agent is going away: the block still gets its one answer
            return call.reply({platform::Value(false), platform::Value(false)});
        // The call is captured by copy because the answer is sent later, from the state queue,
        // when this handler may have returned.
        self->getPushNotifications([call](bool unacknowledged, bool acknowledged) {
            call.reply({platform::Value(unacknowledged), platform::Value(acknowledged)});
        });
    });
    object->on("acknowledgePendingPushNotifications", [weak](const Invocation &) {
        if (auto self = weak.lock())
            self->acknowledgePendingPushNotifications();
    });
    object->on("clearAcknowledgedPushNotifications", [weak](const Invocation &) {
        if (auto self = weak.lock())
            self->clearAcknowledgedPushNotifications();
    });
    return object;
}

// Any local process could otherwise read, acknowledge or clear the browser's state: only the browser,
// by its entitlement, is served.
bool WQXCloudHistoryPushAgent::listenerShouldAcceptNewConnection(
    const platform::xpc::ConnectionRef &connection) {
    const auto &peer = connection->peer();
    // A connection without a known peer is refused as well, and is logged with pid 0 and a
    // question mark for its executable.
    if (!peer || !peer->hasEntitlement(kClientEntitlement)) {
        platform::log::toSystemLog(platform::log::Level::Error, platform::process::programName(),
                                   "refused a client: pid " + std::to_string(peer ? peer->pid : 0) + " (" +
                                       (peer ? peer->executable : std::string("?")) + ") lacks " +
                                       kClientEntitlement);
        return false;
    }
    auto client = platform::xpc::InterfaceConnection::make(connection);
    client->setExportedInterface(WQXCloudHistoryPushAgentInterface());
    client->setExportedObject(exportedObject());
    // The client is kept so that invalidate() can reach it, and is resumed last, once its
    // interface and object are in place.
    clients_.keep(client);
    client->resume();
    return true;
}

platform::Status WQXCloudHistoryPushAgent::registerXPCService() {
    PLATFORM_TRY_ASSIGN(_xpcListener, platform::xpc::Listener::create(WQXCloudHistoryPushAgentServiceName));
    std::weak_ptr<WQXCloudHistoryPushAgent> weak = weak_from_this();
    _xpcListener->setEventHandler([weak](const platform::xpc::ListenerEvent &event) {
        if (!event.connection)
            return;
        auto self = weak.lock();
        // A connection is cancelled both when the check refuses it and when the agent no longer
        // exists.
        if (!self || !self->listenerShouldAcceptNewConnection(event.connection))
            event.connection->cancel();
    });
    _xpcListener->resume();
    return {};
}

void WQXCloudHistoryPushAgent::invalidate() {
    // Either pointer can still be empty, because the entry point carries on when the listener or
    // the push connection could not be made. The listener is cancelled before the clients are
    // drained, since accepting a client adds to them.
    if (_xpcListener)
        _xpcListener->cancel();
    for (const auto &client : clients_.drain())
        client->invalidate();
    if (_pushConnection)
        _pushConnection->invalidate();
}

} // namespace Hallowick
