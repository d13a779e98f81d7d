/*
 * Opens the service's listener and turns each admitted peer connection into one that exports a
 * VKRTolvance object. The event handler passes new connections to the delegate and cancels those
 * it turns down, so the delegate itself only returns false.
 */
#include <Tolvance/VKRTolvance.h>

#include <VKRLogging.h>

#include <dispatch/queue.h>

namespace Tolvance {

// Any local process could otherwise learn the phone's session and have its serials sent to the
// server: only entitled callers are served.
bool ServiceDelegate::listenerShouldAcceptNewConnection(const platform::xpc::ConnectionRef &connection) {
    const auto &peer = connection->peer();
    // A connection without peer information is refused too, and logged as pid 0 and "?".
    if (!peer || !peer->hasEntitlement(kTolvanceClientEntitlement)) {
        Diagnostics::VKRLogf(Diagnostics::kVKRLogWarning,
                             "Refused a connection from pid %@ (%@): it lacks %@",
                             peer ? int64_t(peer->pid) : int64_t(0),
                             peer ? peer->executable : std::string("?"), kTolvanceClientEntitlement);
        return false;
    }
    connection->setTargetQueue(platform::Queue::serial("com.corvane.Tolvance.connection"));
    auto client = platform::xpc::InterfaceConnection::make(connection);
    client->setExportedInterface(VKRTolvanceProtocol());
    client->setExportedObject(VKRTolvance::exportedObject());
    // The set holds the client once the local reference ends. Queue, interface and object are all
    // in place before resume() lets calls in.
    connections_.keep(client);
    client->resume();
    return true;
}

size_t ServiceDelegate::connectionCount() const { return connections_.count(); }

platform::Result<platform::xpc::ListenerRef>
startServiceListener(const std::shared_ptr<ServiceDelegate> &delegate) {
    PLATFORM_TRY_ASSIGN(auto listener, platform::xpc::Listener::create(kTolvanceServiceName));
    // The listener does not keep the delegate alive: its owner must, since new connections are
    // cancelled once it is gone.
    std::weak_ptr<ServiceDelegate> weak = delegate;
    listener->setEventHandler([weak](const platform::xpc::ListenerEvent &event) {
        if (!event.connection)
            return;
        auto self = weak.lock();
        if (!self || !self->listenerShouldAcceptNewConnection(event.connection))
            event.connection->cancel();
    });
    listener->resume();
    return listener;
}

} // namespace Tolvance
