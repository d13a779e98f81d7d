// The shared connection to gantreyd (see gantreyd/client.h).
#include <gantreyd/client.h>

#include <gantreyd/protocol.h>

#include <xpc/connection.h>

#include <map>
#include <mutex>
#include <vector>

using platform::QueueRef;
using platform::Value;
using platform::xpc::Connection;
using platform::xpc::ConnectionError;
using platform::xpc::ConnectionRef;
using platform::xpc::Event;
using platform::xpc::Message;

namespace gantreyd {

// Gives the process one connection to gantreyd, made on demand and made anew once it is no longer
// valid. Calls go through live(), which returns the current connection or creates one and replays
// the kept requests on it. Incoming events reach handle() on the serial queue, which replays the
// kept requests after an interruption or passes an event message to the registered handlers. The
// mutex guards the connection, the ids, the kept requests and the handlers, and is released before
// handlers, cancels and synchronous calls run, because those may come back into this state.
struct Client::State : std::enable_shared_from_this<Client::State> {
    std::mutex mutex;
    QueueRef queue = platform::Queue::serial("gantreyd.client");
    ConnectionRef connection;
    // Shared by kept requests and handlers and not set back by reset(), so an id from before a
    // reset cannot remove something added later.
    uint64_t nextId = 1;
    std::map<uint64_t, Value> kept; // in the order kept (ids grow)
    std::map<uint64_t, EventHandler> handlers;

    // The live connection, made (with the kept requests sent first) when there is none.
    ConnectionRef live() {
        std::lock_guard lock(mutex);
        if (connection && connection->isValid())
            return connection;
        connection = Connection::create(kServiceName, queue);
        // Weak references, because State holds the connection and the connection holds this
        // handler: strong ones would form a cycle that frees neither.
        std::weak_ptr<State> weak = shared_from_this();
        ConnectionRef made = connection;
        std::weak_ptr<Connection> weakConnection = made;
        made->setEventHandler([weak, weakConnection](const Event &event) {
            if (auto self = weak.lock())
                self->handle(event, weakConnection.lock());
        });
        made->resume();
        // Sent while the lock is held, so another caller waiting in live() cannot get its request
        // ahead of them.
        for (const auto &[id, request] : kept)
            (void)made->send(Message(request));
        return made;
    }

    void handle(const Event &event, const ConnectionRef &from) {
        if (event.error() == ConnectionError::Interrupted && from) {
            // gantreyd went away; the next send brings it back, after what it must hear again.
            std::vector<Value> again;
            {
                std::lock_guard lock(mutex);
                // A connection already replaced, or taken out by reconnect() or reset(), must not
                // replay anything.
                if (from != connection)
                    return;
                for (const auto &[id, request] : kept)
                    again.push_back(request);
            }
            for (const auto &request : again)
                (void)from->send(Message(request));
            return;
        }
        const Message *message = event.message();
        if (!message || !message->string(key::kEvent))
            return;
        // Copied so that handlers run without the mutex and may add or remove handlers themselves.
        // A handler removed in the meantime can still receive this event.
        std::vector<EventHandler> targets;
        {
            std::lock_guard lock(mutex);
            for (const auto &[id, handler] : handlers)
                targets.push_back(handler);
        }
        for (const auto &handler : targets)
            handler(message->value());
    }
};

Client::Client() : state_(std::make_shared<State>()) {}

Client &Client::shared() {
    static Client *client = new Client(); // lives to the end: handlers may run during exit
    return *client;
}

std::optional<Value> Client::call(const Request &request, platform::Duration timeout, bool *timedOut) {
    ConnectionRef connection = state_->live();
    Event reply = connection->sendWithReplySync(Message(encode(request)), timeout);
    // Separates a time-out from other failures, which return nullopt as well.
    if (timedOut)
        *timedOut = reply.error() == ConnectionError::TimedOut;
    if (const Message *message = reply.message())
        return message->value();
    return std::nullopt;
}

void Client::callAsync(const Request &request, QueueRef queue, ReplyHandler handler) {
    ConnectionRef connection = state_->live();
    // Without a queue, the reply handler runs on the client's own serial queue, where a slow one
    // holds up the events.
    connection->sendWithReply(Message(encode(request)), queue ? queue : state_->queue,
                              [handler = std::move(handler)](const Event &reply) {
                                  if (const Message *message = reply.message())
                                      handler(message->value());
                                  else
                                      handler(std::nullopt);
                              });
}

std::pair<uint64_t, std::optional<Value>> Client::keep(const Request &request) {
    Value message = encode(request);
    uint64_t id = 0;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextId++;
    }
    // Sent before it is stored: if this call has to make the connection, live() would otherwise
    // send the request too, and it would go out twice. It is stored afterwards even when no reply
    // came.
    std::optional<Value> first = call(request);
    {
        std::lock_guard lock(state_->mutex);
        state_->kept.emplace(id, std::move(message));
    }
    return {id, std::move(first)};
}

void Client::drop(uint64_t kept) {
    std::lock_guard lock(state_->mutex);
    state_->kept.erase(kept);
}

uint64_t Client::addEventHandler(EventHandler handler) {
    std::lock_guard lock(state_->mutex);
    uint64_t id = state_->nextId++;
    state_->handlers.emplace(id, std::move(handler));
    return id;
}

void Client::removeEventHandler(uint64_t id) {
    std::lock_guard lock(state_->mutex);
    state_->handlers.erase(id);
}

void Client::reconnect() {
    ConnectionRef connection;
    {
        std::lock_guard lock(state_->mutex);
        // The move leaves the member null, so the next live() makes a new connection and replays
        // the kept requests.
        connection = std::move(state_->connection);
    }
    if (connection)
        connection->cancel();
}

void Client::reset() {
    ConnectionRef connection;
    {
        std::lock_guard lock(state_->mutex);
        connection = std::move(state_->connection);
        // Unlike reconnect(), this leaves the next connection nothing to replay and no handler to
        // call.
        state_->kept.clear();
        state_->handlers.clear();
    }
    if (connection)
        connection->cancel();
}

} // namespace gantreyd
