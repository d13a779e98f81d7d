/*
 * Listens under a service name and hands each message from a client connection to one handler,
 * along with the connection to answer on. The callbacks hold a raw pointer to the service object,
 * which also owns the listener and the accepted connections, so the caller must keep the returned
 * object for as long as requests may arrive. Destroying it cancels the listener first and then the
 * clients.
 */
#include <LogAgents/standin_service.h>

using namespace platform::xpc;

namespace logagents {

platform::Result<std::unique_ptr<StandinService>>
StandinService::start(const std::string &name, platform::QueueRef queue, Handler handler) {
    std::unique_ptr<StandinService> service(new StandinService());
    service->handler_ = std::move(handler);
    PLATFORM_TRY_ASSIGN(service->listener_, Listener::create(name, queue));
    StandinService *self = service.get();
    service->listener_->setEventHandler([self, queue](const ListenerEvent &event) {
        if (!event.connection)
            return;
        ConnectionRef client = event.connection;
        self->clients_.push_back(client);
        // The connection owns this handler, so a strong reference inside it would form a cycle;
        // clients_ keeps the connection alive instead.
        std::weak_ptr<Connection> weak = client;
        client->setTargetQueue(queue);
        client->setEventHandler([self, weak](const Event &received) {
            if (auto connection = weak.lock(); connection && received.isMessage())
                self->handler_(*self, connection, *received.message());
        });
        // Queue and handler are in place before the resume, so the first message already finds
        // them.
        client->resume();
    });
    service->listener_->resume();
    return service;
}

StandinService::~StandinService() {
    if (listener_)
        listener_->cancel();
    for (auto &client : clients_)
        client->cancel();
}

} // namespace logagents
