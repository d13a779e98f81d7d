/*
 * Checks a new connection's peer and prepares it to receive a begin. A peer lacking the scheduler
 * entitlement is reported, cancelled and turned into a null result. Otherwise the connection comes
 * back configured but not resumed, so the caller can record it before calls arrive. The begin and
 * invalidated handlers run only while the owner can still be locked, so they may use it through a
 * raw pointer.
 */
#include <Concordel/activity_endpoint.h>

#include <Concordel/activity_interface.h>
#include <Concordel/sync_coordinator.h>

CNYServedActivityConnection CNYServeActivityConnection(const platform::xpc::ConnectionRef &connection,
                                                       std::weak_ptr<const void> owner,
                                                       CNYActivityEndpointHandlers handlers) {
    const auto &peer = connection->peer();
    if (!peer || !peer->hasEntitlement(kCNYSchedulerEntitlement)) {
        // The peer may be absent here, so the handler has to cope with an empty identity.
        if (handlers.refused)
            handlers.refused(peer);
        connection->cancel();
        return nullptr;
    }
    auto served = platform::xpc::InterfaceConnection::make(connection);
    served->setExportedInterface(CNYActivityXPCInterface());
    served->setRemoteObjectInterface(CNYActivityProgressXPCInterface());
    auto object = platform::xpc::ExportedObject::make(CNYActivityXPCInterface());
    // Weak: the connection holds its handlers, so they must not hold it.
    std::weak_ptr<platform::xpc::InterfaceConnection> weakServed = served;
    object->on(kCNYBeginSync,
               [owner, begin = std::move(handlers.begin), weakServed](const platform::xpc::Invocation &call) {
                   // Locking keeps owner and connection alive for the whole call; if either is
                   // gone, the begin is dropped.
                   auto alive = owner.lock();
                   auto asking = weakServed.lock();
                   if (alive && asking && begin)
                       begin(asking, call);
               });
    served->setExportedObject(object);
    served->setInvalidationHandler([owner, invalidated = std::move(handlers.invalidated), weakServed] {
        if (auto alive = owner.lock(); alive && invalidated)
            invalidated(weakServed.lock());
    });
    return served;
}
