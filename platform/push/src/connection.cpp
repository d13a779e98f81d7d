// The push connection: a listener on the port, the daemons it accepted, the enabled topics and the
// token requests still owed to a daemon. One mutex guards the state; delegate calls and messaging
// sends happen outside it. Accepting and every send to the daemons run on the connection's serial
// queue, so a daemon accepted while the topics change still ends with the latest ones.
#include <push/connection.h>

#include <xpc/listener.h>

#include <foundation/log.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace platform::push {

// Accepts daemons on the port, checks that each holds the entitlement, and passes what they
// deliver from handle through decoding and take to the delegate queue. In the other direction,
// topic lists and token requests hop onto the serial queue and go out from there. State carries
// all of this, while Connection is a thin front that owns it and shuts it down when destroyed.
// Queued blocks may keep State alive a little longer than its Connection, so the send paths check
// the invalidated flag first.
void ConnectionDelegate::connectionDidReceivePublicToken(Connection &, const Data &) {}
void ConnectionDelegate::connectionDidReceiveToken(Connection &, const Data &, const std::string &,
                                                   const std::optional<std::string> &) {}
void ConnectionDelegate::connectionDidReceiveIncomingMessage(Connection &, const IncomingMessage &) {}

namespace {

void logNotice(const std::string &text) { log::toSystemLog(log::Level::Notice, "push", text); }
void logError(const std::string &text) { log::toSystemLog(log::Level::Error, "push", text); }

} // namespace

// Kept apart from Connection so that queued blocks can hold it strongly without keeping the
// Connection alive.
struct Connection::State : std::enable_shared_from_this<State> {
    std::string environment;
    std::string port;
    // Runs the delegate calls, whereas the queue below carries accepting, daemon events and sends.
    QueueRef delegateQueue;
    QueueRef queue;

    mutable std::mutex mutex;
    // Weak because the Connection owns this state; a strong pointer back would form a cycle and
    // the destructor, which invalidates, would not run.
    std::weak_ptr<Connection> owner;
    std::weak_ptr<ConnectionDelegate> delegate;
    xpc::ListenerRef listener;
    std::vector<xpc::ConnectionRef> daemons;
    std::optional<std::vector<std::string>> enabledTopics; // none until set
    uint64_t topicsGeneration = 0;                         // counts the sets of enabledTopics
    // Queue only: the generation of the topics each daemon was last sent, so none is told twice.
    std::map<const xpc::Connection *, uint64_t> topicsSent;
    std::vector<Value> owedRequests; // token requests made with no daemon
    std::optional<Data> publicToken;
    uint64_t dropped = 0;
    // Set once by invalidate and not cleared again; accept and both send methods check it under
    // the mutex.
    bool invalidated = false;

    void accept(const xpc::ConnectionRef &daemon);
    void handle(const xpc::ConnectionRef &daemon, const xpc::Event &event);
    void take(const Delivery &delivery);
    void drop(const std::string &why);
    // On the queue: the current enabled topics to every daemon.
    void sendEnabledTopics();
    // On the queue: a token request to every daemon, or owed to the next one.
    void sendTokenRequest(const Value &request);
    // Runs `call` with the owner and its delegate on the delegate queue, if both still live then.
    template <typename Call> void toDelegate(Call call);
};

// Both pointers are looked up when the block runs, not when it is queued. A delegate set in
// between still gets the call, and one that has gone by then is skipped.
template <typename Call> void Connection::State::toDelegate(Call call) {
    delegateQueue->async([weak = weak_from_this(), call = std::move(call)] {
        auto self = weak.lock();
        if (!self)
            return;
        // Declared outside the locked scope on purpose: if liveOwner turns out to be the last
        // reference, releasing it runs ~Connection, whose invalidate takes this same mutex and
        // would deadlock under the lock.
        std::shared_ptr<Connection> liveOwner;
        std::shared_ptr<ConnectionDelegate> liveDelegate;
        {
            std::lock_guard lock(self->mutex);
            liveOwner = self->owner.lock();
            liveDelegate = self->delegate.lock();
        }
        if (liveOwner && liveDelegate)
            call(*liveOwner, *liveDelegate);
    });
}

// Runs on the serial queue. A peer is checked before any handler is set, so nothing from a refused
// one is decoded.
void Connection::State::accept(const xpc::ConnectionRef &daemon) {
    const auto &peer = daemon->peer();
    // A peer whose identity is not available is refused as well, and logged as pid 0 with "?" for
    // its executable.
    if (!peer || !peer->hasEntitlement(kPushDaemonEntitlement)) {
        logError("refused a daemon on " + port + ": pid " + std::to_string(peer ? peer->pid : 0) + " (" +
                 (peer ? peer->executable : std::string("?")) + ") lacks " + kPushDaemonEntitlement);
        daemon->cancel();
        return;
    }
    // The handler is stored in the daemon connection, which this state holds in daemons, so strong
    // captures of either would make a cycle.
    std::weak_ptr<State> weak = weak_from_this();
    std::weak_ptr<xpc::Connection> weakDaemon = daemon;
    // Events arrive on the same serial queue as accepting and sending, which is what lets handle
    // touch topicsSent without a lock.
    daemon->setTargetQueue(queue);
    daemon->setEventHandler([weak, weakDaemon](const xpc::Event &event) {
        auto self = weak.lock();
        auto live = weakDaemon.lock();
        if (self && live)
            self->handle(live, event);
    });
    std::vector<Value> owed;
    {
        // The check and the push_back share one lock with invalidate's swap: either invalidate
        // finds this daemon in the list and cancels it, or the flag is seen here.
        std::lock_guard lock(mutex);
        if (invalidated) {
            daemon->cancel();
            return;
        }
        daemons.push_back(daemon);
        // Swapping empties the list, so the owed requests go to this daemon alone and a later one
        // does not get them again.
        owed.swap(owedRequests);
    }
    daemon->resume();
    // Topics go out before the owed requests, even if the requests were made first.
    sendEnabledTopics();
    for (auto &request : owed)
        (void)daemon->send(xpc::Message(std::move(request)));
}

// Copies what it needs under the lock, then encodes once and sends without it. Calling it again is
// cheap, since daemons already at the current generation are skipped.
void Connection::State::sendEnabledTopics() {
    std::vector<xpc::ConnectionRef> targets;
    std::optional<std::vector<std::string>> topics;
    uint64_t generation;
    {
        std::lock_guard lock(mutex);
        if (invalidated)
            return;
        targets = daemons;
        topics = enabledTopics;
        generation = topicsGeneration;
    }
    // No list was ever set, so there is nothing to tell; a list set to empty is still sent.
    if (!topics)
        return;
    const Value message = enabledTopicsMessage(environment, *topics);
    for (const auto &daemon : targets) {
        // A new daemon is inserted and sent to. For a known one the generations decide: if topics
        // are set twice before the queue runs, the first block sends generation 2 and the second
        // finds 2 recorded and skips.
        auto [sent, fresh] = topicsSent.try_emplace(daemon.get(), generation);
        if (!fresh && sent->second == generation)
            continue;
        sent->second = generation;
        (void)daemon->send(xpc::Message(message));
    }
}

// A request that finds daemons goes to those connected now and is not kept for later ones.
void Connection::State::sendTokenRequest(const Value &request) {
    std::vector<xpc::ConnectionRef> targets;
    {
        std::lock_guard lock(mutex);
        if (invalidated)
            return;
        targets = daemons;
        if (targets.empty())
            owedRequests.push_back(request);
    }
    for (const auto &daemon : targets)
        (void)daemon->send(xpc::Message(request));
}

// Sorts an event into a message, a value that is not a dictionary, or an error; only Invalid and
// Interrupted remove the daemon.
void Connection::State::handle(const xpc::ConnectionRef &daemon, const xpc::Event &event) {
    if (const xpc::Message *message = event.message()) {
        // Must come before the reply below, which promises that the message has been taken in.
        take(decodeDelivery(message->value()));
        // A daemon that asks for an answer learns that everything it sent before has been taken in.
        if (message->wantsReply())
            (void)daemon->reply(*message, xpc::Message(flushedMessage()));
        return;
    }
    if (event.other()) {
        drop("a delivery that is not a dictionary");
        return;
    }
    if (event.error() == xpc::ConnectionError::Invalid ||
        event.error() == xpc::ConnectionError::Interrupted) {
        // The key is a bare address. Left behind, it could match a later connection allocated at
        // the same place, which would then be skipped as already told.
        topicsSent.erase(daemon.get());
        std::lock_guard lock(mutex);
        std::erase(daemons, daemon);
    }
}

// Routes one decoded delivery. A FlushRequest matches no branch because handle sends the answer.
void Connection::State::take(const Delivery &delivery) {
    if (const auto *token = std::get_if<PublicTokenDelivery>(&delivery)) {
        {
            std::lock_guard lock(mutex);
            // Stored before the delegate call is queued, so a delegate that reads publicToken() in
            // its callback finds this token or a newer one.
            publicToken = token->token;
        }
        toDelegate([token = token->token](Connection &c, ConnectionDelegate &d) {
            d.connectionDidReceivePublicToken(c, token);
        });
    } else if (const auto *topicToken = std::get_if<TopicTokenDelivery>(&delivery)) {
        // Topic tokens are passed on without a look at the enabled topics; that filter applies to
        // messages.
        toDelegate([token = *topicToken](Connection &c, ConnectionDelegate &d) {
            d.connectionDidReceiveToken(c, token.token, token.topic, token.identifier);
        });
    } else if (const auto *incoming = std::get_if<IncomingMessage>(&delivery)) {
        bool enabled;
        {
            std::lock_guard lock(mutex);
            // With no list set yet the result is false. The decision is made on arrival, so
            // disabling a topic later does not hold back a call already queued.
            enabled = enabledTopics && std::find(enabledTopics->begin(), enabledTopics->end(),
                                                 incoming->topic) != enabledTopics->end();
        }
        // Handled after the lock is released, because drop takes the same non-recursive mutex.
        if (!enabled) {
            drop("a message of topic \"" + incoming->topic + "\", which is not enabled");
            return;
        }
        toDelegate([message = *incoming](Connection &c, ConnectionDelegate &d) {
            d.connectionDidReceiveIncomingMessage(c, message);
        });
    } else if (const auto *refused = std::get_if<DroppedDelivery>(&delivery)) {
        drop(refused->reason);
    }
}

void Connection::State::drop(const std::string &why) {
    {
        std::lock_guard lock(mutex);
        ++dropped;
    }
    logNotice("dropped on " + port + ": " + why);
}

// Wires the parts while the listener is still idle and resumes it last, so the first daemon meets
// a complete state.
Result<std::shared_ptr<Connection>> Connection::create(std::string environment, std::string port,
                                                       QueueRef delegateQueue) {
    auto state = std::make_shared<State>();
    state->environment = std::move(environment);
    // Copied rather than moved, since the port is still needed for the queue's name and the
    // listener.
    state->port = port;
    // A null queue means the main queue.
    state->delegateQueue = delegateQueue ? std::move(delegateQueue) : Queue::main();
    state->queue = Queue::serial("com.corvane.push." + port);
    PLATFORM_TRY_ASSIGN(auto listener, xpc::Listener::create(port, state->queue));
    std::weak_ptr<State> weak = state;
    // Weak because the state holds the listener; a daemon arriving after the state is gone is
    // cancelled.
    listener->setEventHandler([weak](const xpc::ListenerEvent &event) {
        auto self = weak.lock();
        if (!event.connection)
            return;
        if (self)
            self->accept(event.connection);
        else
            event.connection->cancel();
    });
    state->listener = listener;
    auto connection = std::make_shared<Connection>(state);
    state->owner = connection;
    listener->resume();
    return connection;
}

Connection::Connection(std::shared_ptr<State> state) : state_(std::move(state)) {}

Connection::~Connection() { invalidate(); }

const std::string &Connection::environment() const { return state_->environment; }
const std::string &Connection::port() const { return state_->port; }

void Connection::setDelegate(std::weak_ptr<ConnectionDelegate> delegate) {
    std::lock_guard lock(state_->mutex);
    state_->delegate = std::move(delegate);
}

// Replaces the list and raises the generation under one lock, so a sender cannot pair an old list
// with a new number. Setting an equal list still counts as a change and is sent again.
void Connection::setEnabledTopics(std::vector<std::string> topics) {
    {
        std::lock_guard lock(state_->mutex);
        state_->enabledTopics = std::move(topics);
        ++state_->topicsGeneration;
    }
    state_->queue->async([state = state_] { state->sendEnabledTopics(); });
}

// Gives an empty list both when none was set and when an empty one was.
std::vector<std::string> Connection::enabledTopics() const {
    std::lock_guard lock(state_->mutex);
    return state_->enabledTopics.value_or(std::vector<std::string>{});
}

// The message is built on the caller's thread; the serial queue then keeps requests in the order
// they were made.
void Connection::requestTokenForTopic(const std::string &topic,
                                      const std::optional<std::string> &identifier) {
    state_->queue->async(
        [state = state_, request = tokenRequestMessage(state_->environment, topic, identifier)] {
            state->sendTokenRequest(request);
        });
}

std::optional<Data> Connection::publicToken() const {
    std::lock_guard lock(state_->mutex);
    return state_->publicToken;
}

uint64_t Connection::droppedMessageCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->dropped;
}

size_t Connection::daemonCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->daemons.size();
}

// Takes the listener and daemons out under the lock and cancels them after it, so nothing a cancel
// sets off waits on the mutex. A second call, such as the destructor's after an explicit one,
// returns early.
void Connection::invalidate() {
    xpc::ListenerRef listener;
    std::vector<xpc::ConnectionRef> daemons;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->invalidated)
            return;
        state_->invalidated = true;
        listener = std::move(state_->listener);
        daemons.swap(state_->daemons);
    }
    if (listener)
        listener->cancel();
    for (const auto &daemon : daemons)
        daemon->cancel();
}

} // namespace platform::push
