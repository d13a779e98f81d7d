// Property-list transport over connections. The client's replies and unsolicited messages land in one
// inbox in arrival order, which receive() drains.
#include <xpc/plist_transport.h>

#include <xpc/frame.h>

#include <deque>
#include <mutex>

namespace platform::xpc {

// Carries property-list values over connections for both ends. A server gives each accepted
// connection a handler that turns one message into at most one answer, while a client queues every
// event it gets, errors included, for receive() to take out one at a time. Handlers reach the
// shared state through weak pointers, so an event that comes after its owner is gone does nothing.
// Both start() and open() set the handler before they call resume().
struct PlistServer::State {
    ListenerRef listener;
    Handler handler;
};

Result<std::unique_ptr<PlistServer>> PlistServer::start(std::string name, QueueRef queue, Handler handler) {
    auto state = std::make_shared<State>();
    state->handler = std::move(handler);
    PLATFORM_TRY_ASSIGN(state->listener, Listener::create(std::move(name), std::move(queue)));
    std::weak_ptr<State> weakState = state;
    // The state owns the listener, which keeps this handler, so a shared pointer captured here
    // would form a cycle and neither would be freed.
    state->listener->setEventHandler([weakState](const ListenerEvent &event) {
        if (!event.connection)
            return;
        std::weak_ptr<Connection> weakPeer = event.connection;
        event.connection->setEventHandler([weakState, weakPeer](const Event &e) {
            auto s = weakState.lock();
            auto peer = weakPeer.lock();
            // Connection errors carry no message and end here, as does a message whose sender has
            // no known identity, since the handler needs both.
            if (!s || !peer || !e.message() || !peer->peer())
                return;
            auto answer = s->handler(e.message()->value(), *peer->peer());
            if (!answer)
                return;
            if (e.message()->wantsReply())
                (void)peer->reply(*e.message(), Message(*answer));
            else
                (void)peer->send(Message(*answer));
        });
        event.connection->resume();
    });
    state->listener->resume();
    return std::unique_ptr<PlistServer>(new PlistServer(std::move(state)));
}

PlistServer::~PlistServer() { state_->listener->cancel(); }

struct PlistClient::State {
    ConnectionRef connection;
    std::mutex mutex;
    ClockCondition arrived;
    std::deque<Event> inbox;

    // Adds under the mutex that receive() tests the inbox with, so an event cannot slip in unseen
    // between that test and the wait.
    void push(const Event &event) {
        std::lock_guard lock(mutex);
        inbox.push_back(event);
        arrived.notifyAll();
    }
};

Result<std::unique_ptr<PlistClient>> PlistClient::open(std::string name) {
    auto state = std::make_shared<State>();
    state->connection = Connection::create(std::move(name), Queue::serial("xpc.plist.client"));
    std::weak_ptr<State> weak = state;
    state->connection->setEventHandler([weak](const Event &event) {
        if (auto s = weak.lock())
            s->push(event);
    });
    state->connection->resume();
    if (!state->connection->isValid())
        return Error::make(kXPCErrorDomain, kXPCErrorConnectionInvalid, "no such service");
    return std::unique_ptr<PlistClient>(new PlistClient(std::move(state)));
}

PlistClient::~PlistClient() { close(); }

// Success means only that the dictionary was handed over: the reply, or an error in its place,
// comes later through receive(), which does not pair it with its request.
Status PlistClient::send(const Value &dictionary) {
    if (!dictionary.isDictionary())
        return Error::make(kXPCErrorDomain, kXPCErrorUndecodable, "only dictionaries travel");
    std::weak_ptr<State> weak = state_;
    state_->connection->sendWithReply(Message(dictionary), nullptr, [weak](const Event &event) {
        if (auto s = weak.lock())
            s->push(event);
    });
    return {};
}

Result<Value> PlistClient::receive(Duration timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->arrived.waitFor(lock, timeout, [&] { return !state_->inbox.empty(); }))
        return Error::make(kXPCErrorDomain, kXPCErrorTimedOut, "no message in time");
    Event event = std::move(state_->inbox.front());
    state_->inbox.pop_front();
    if (event.message())
        return event.message()->value();
    // An event with neither message nor error compares unequal here, so it is reported as
    // kXPCErrorConnectionInvalid with the text "not a dictionary".
    bool interrupted = event.error() == ConnectionError::Interrupted;
    return Error::make(kXPCErrorDomain,
                       interrupted ? kXPCErrorConnectionInterrupted : kXPCErrorConnectionInvalid,
                       event.error() ? errorDescription(*event.error()) : "not a dictionary");
}

void PlistClient::close() { state_->connection->cancel(); }

} // namespace platform::xpc
