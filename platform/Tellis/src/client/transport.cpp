// The daemon transport over local messaging, the factory tests may replace, and control requests.
#include <Tellis/client_transport.h>

#include <Tellis/constants.h>

#include "../common/protocol.h"

#include <xpc/connection.h>

#include <mutex>

namespace tellis {

using namespace platform;
namespace proto = tellis::protocol;

namespace {

// 64 MiB (67,108,864 bytes), set on each connection that connection() makes.
constexpr size_t kMaximumMessage = 64u << 20;

Error unavailable(const std::string &text) {
    return Error::make(TellisErrorDomain, TellisErrorDaemonUnavailable, text);
}

// A reply that carries an error is that error.
Result<xpc::Message> fromEvent(const xpc::Event &event) {
    // An error entry that Error::fromValue can't read falls through, and the message is returned
    // as an ordinary reply.
    if (const xpc::Message *m = event.message()) {
        if (const Value *carried = m->value().find(proto::kError))
            if (auto error = Error::fromValue(*carried))
                return *error;
        return *m;
    }
    return unavailable(std::string("the messaging daemon: ") +
                       xpc::errorDescription(event.error().value_or(xpc::ConnectionError::Invalid)));
}

// Must be owned by a shared_ptr, as makeClientTransport arranges: the event handler reaches the
// object through weak_from_this, and without an owner each event would be dropped. mutex_ guards
// the fields and isn't recursive, so handlers run without it.
class DaemonTransport : public ClientTransport, public std::enable_shared_from_this<DaemonTransport> {
public:
    void setHandlers(std::function<void(xpc::Message)> event, std::function<void()> interrupted) override {
        std::lock_guard lock(mutex_);
        event_ = std::move(event);
        interrupted_ = std::move(interrupted);
    }
    Result<xpc::Message> request(xpc::Message request) override {
        // connection() has let go of mutex_ before the call blocks, so events can be handled
        // during the wait.
        return fromEvent(connection()->sendWithReplySync(request));
    }
    void requestAsync(xpc::Message request, std::function<void(Result<xpc::Message>)> reply) override {
        connection()->sendWithReply(
            request, Queue::global(),
            [reply = std::move(reply)](const xpc::Event &event) { reply(fromEvent(event)); });
    }
    void post(xpc::Message message) override { (void)connection()->send(message); }
    void setEventQueue(QueueRef queue) override {
        std::lock_guard lock(mutex_);
        eventQueue_ = std::move(queue);
    }
    void close() override {
        // Moved out under the lock and cancelled after it, so an event raised by the cancel can
        // take mutex_. Once closed_ is set, the event handler drops what still arrives.
        xpc::ConnectionRef c;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            c = std::move(connection_);
        }
        if (c)
            c->cancel();
    }

private:
    // The connection, made again after the daemon's name went invalid (it was not running at all).
    xpc::ConnectionRef connection() {
        std::lock_guard lock(mutex_);
        if (connection_ && connection_->isValid())
            return connection_;
        // Read before the assignment below: a replaced connection calls for the interrupted
        // handler, the first one doesn't.
        bool again = connection_ != nullptr;
        connection_ =
            xpc::Connection::create(kTellisDaemonServiceName, Queue::serial("com.corvane.tellis.client"));
        connection_->setMaximumMessageSize(kMaximumMessage);
        // The transport keeps the connection and the connection keeps this handler, so a strong
        // pointer would make a cycle.
        std::weak_ptr<DaemonTransport> w = weak_from_this();
        connection_->setEventHandler([w](const xpc::Event &event) {
            auto self = w.lock();
            if (!self)
                return;
            // Copied out to run unlocked: a handler that sends a request comes back through
            // connection(), which takes mutex_.
            std::function<void(xpc::Message)> onEvent;
            std::function<void()> onInterrupted;
            {
                std::lock_guard held(self->mutex_);
                if (self->closed_)
                    return;
                onEvent = self->event_;
                onInterrupted = self->interrupted_;
            }
            if (const xpc::Message *m = event.message()) {
                if (onEvent)
                    onEvent(*m);
            } else if (event.error() == xpc::ConnectionError::Interrupted ||
                       event.error() == xpc::ConnectionError::TerminationImminent) {
                // Other errors are ignored here; a connection that is no longer valid is replaced
                // at the next connection() call.
                if (onInterrupted)
                    onInterrupted();
            }
        });
        connection_->resume();
        if (again && interrupted_) {
            // A new daemon: what the old one held for this program must be asked for again.
            auto onInterrupted = interrupted_;
            // mutex_ is still held, so the handler goes to another queue; run here, its first
            // request would deadlock.
            Queue::global()->async([onInterrupted] { onInterrupted(); });
        }
        return connection_;
    }

    std::mutex mutex_;
    xpc::ConnectionRef connection_;
    std::function<void(xpc::Message)> event_;
    std::function<void()> interrupted_;
    QueueRef eventQueue_;
    bool closed_ = false;
};

std::mutex &factoryMutex() {
    static std::mutex m;
    return m;
}
ClientTransportFactory &factory() {
    static ClientTransportFactory f;
    return f;
}

} // namespace

std::shared_ptr<ClientTransport> makeClientTransport() {
    ClientTransportFactory f;
    {
        // Only the copy is made under the lock, so the factory may itself call
        // setClientTransportFactory.
        std::lock_guard lock(factoryMutex());
        f = factory();
    }
    if (f)
        return f();
    return std::make_shared<DaemonTransport>();
}

// An empty function brings back DaemonTransport. Transports already made are unaffected.
void setClientTransportFactory(ClientTransportFactory f) {
    std::lock_guard lock(factoryMutex());
    factory() = std::move(f);
}

// Each call gets a transport of its own, without event handlers. The reply closure keeps it alive
// until the answer comes; it is then closed on the queue before completion runs there. queue and
// completion must both be set, as they are used unchecked.
void controlRequest(xpc::Message request, QueueRef queue, std::function<void(Result<Value>)> completion) {
    auto transport = makeClientTransport();
    transport->setHandlers(nullptr, nullptr);
    transport->requestAsync(std::move(request), [transport, queue, completion](Result<xpc::Message> reply) {
        Result<Value> result = reply.ok() ? Result<Value>(reply->value()) : Result<Value>(reply.error());
        queue->async([completion, result, transport] {
            transport->close();
            completion(result);
        });
    });
}

} // namespace tellis
