// Check-in: the hand-over listener and the in-process registry of handlers.
#include <Brevock/service.h>

#include <xpc/service.h>

#include <dispatch/queue.h>
#include <foundation/log.h>

#include <map>
#include <mutex>
#include <sys/socket.h>

namespace Brevock {

using platform::Value;
using platform::xpc::ConnectionRef;
using platform::xpc::Event;
using platform::xpc::FileDescriptor;

namespace {

// Brings host connections to a service's handler by two routes that meet in deliverConnection. A
// relay's message passes the listener and accept, which checks the peer's entitlement;
// connectInProcess looks the handler up in a registry guarded by a mutex and makes a socket pair.
// checkIn sets up both routes and cancel takes both down.
void logError(const std::string &text) {
    platform::log::toSystemLog(platform::log::Level::Error, "Brevock", text);
}

struct InProcessRegistry {
    std::mutex mutex;
    std::map<std::string, ConnectionHandler> handlers;
};

InProcessRegistry &registry() {
    static InProcessRegistry r;
    return r;
}

} // namespace

void deliverConnection(const ConnectionHandler &handler, FileDescriptor socket, Value checkInInfo) {
    // Taken before the work is queued, so the process is already held while the handler waits for
    // its turn. The closure owns it and lets go once it is destroyed after the call.
    auto transaction = std::make_shared<platform::xpc::Transaction>();
    auto connection = std::make_shared<BrevockConnection>(std::move(socket));
    platform::Queue::global()->async(
        [handler, connection, info = std::move(checkInInfo), transaction] { handler(connection, info); });
}

ServiceCheckIn::ServiceCheckIn(std::string name, ConnectionHandler handler)
    : name_(std::move(name)), handler_(std::move(handler)) {}

ServiceCheckIn::~ServiceCheckIn() { cancel(); }

platform::Result<std::shared_ptr<ServiceCheckIn>> ServiceCheckIn::checkIn(std::string name,
                                                                          ConnectionHandler handler) {
    auto service = std::make_shared<ServiceCheckIn>(name, handler);
    // The listener comes first, so a name that cannot be served returns its error before any
    // handler is registered.
    PLATFORM_TRY_ASSIGN(service->listener_, platform::xpc::Listener::create(name));
    // The service owns the listener and the listener owns the handler, so a strong reference here
    // would keep the service alive for good.
    std::weak_ptr<ServiceCheckIn> weak = service;
    service->listener_->setEventHandler([weak](const platform::xpc::ListenerEvent &event) {
        if (auto self = weak.lock(); self && event.connection)
            self->accept(event.connection);
    });
    service->listener_->resume();
    std::lock_guard lock(registry().mutex);
    registry().handlers[name] = std::move(handler);
    return service;
}

void ServiceCheckIn::cancel() {
    // The destructor calls this as well, so after an explicit cancel the listener is already null.
    if (listener_)
        listener_->cancel();
    listener_.reset();
    std::lock_guard lock(registry().mutex);
    registry().handlers.erase(name_);
}

void ServiceCheckIn::accept(const ConnectionRef &connection) {
    const auto &peer = connection->peer();
    // A peer whose identity is unknown is refused just like one without the entitlement.
    if (!peer || !peer->hasEntitlement(kRelayEntitlement)) {
        logError(name_ + ": refused a hand-over from " +
                 (peer ? peer->executable : std::string("an unknown peer")) + " (pid " +
                 std::to_string(peer ? peer->pid : 0) + "): it does not hold " + kRelayEntitlement);
        connection->cancel();
        return;
    }
    // The handler and name are copied instead of capturing this, because a message may arrive
    // after the ServiceCheckIn is gone. The connection is held weakly since it owns this closure.
    ConnectionHandler handler = handler_;
    std::weak_ptr<platform::xpc::Connection> weak = connection;
    connection->setEventHandler([handler, weak, name = name_](const Event &event) {
        auto self = weak.lock();
        const platform::xpc::Message *message = event.message();
        // Events that carry no message, such as the connection's end, need no answer.
        if (!self || !message)
            return;
        platform::xpc::SharedDescriptor socket = message->fd(kHandOverSocketKey);
        const Value::Dictionary *info = message->dictionary(kHandOverCheckInKey);
        // The message's descriptor is shared, so the connection gets a duplicate that it alone
        // owns and closes.
        auto own =
            socket ? socket->duplicate() : platform::Result<FileDescriptor>(platform::Error::posix(EBADF));
        if (!info || !own.ok()) {
            logError(name + ": a hand-over without a socket or check-in information");
            if (message->wantsReply())
                (void)self->reply(*message, platform::xpc::Message(Value::dictionary(
                                                {{kHandOverErrorKey, "MalformedHandOver"}})));
            return;
        }
        // Delivery precedes the reply: the relay may cancel its connection once answered, and by
        // then the transaction must already hold the process.
        deliverConnection(handler, std::move(*own), Value(*info));
        if (message->wantsReply())
            (void)self->reply(*message,
                              platform::xpc::Message(Value::dictionary({{kHandOverAcceptedKey, true}})));
    });
    connection->resume();
}

platform::Result<FileDescriptor> connectInProcess(const std::string &name, Value checkInInfo) {
    ConnectionHandler handler;
    {
        std::lock_guard lock(registry().mutex);
        auto it = registry().handlers.find(name);
        if (it == registry().handlers.end())
            return platform::Error::posix(ENOENT, "no service " + name + " checked in");
        // The handler is copied so that the lock is released before delivery, and a cancel
        // meanwhile cannot invalidate it.
        handler = it->second;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return platform::Error::posix(errno, "socketpair");
    // The service's end goes to the handler and the other is returned. The caller may write at
    // once, as the socket buffers data until the handler reads.
    deliverConnection(handler, FileDescriptor(pair[1]), std::move(checkInInfo));
    return FileDescriptor(pair[0]);
}

} // namespace Brevock
