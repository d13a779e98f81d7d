// The public face of connections and listeners: thin handles over their cores.
#include <xpc/connection.h>
#include <xpc/listener.h>

#include "connection_core.h"
#include "listener_core.h"
#include "registry.h"

namespace platform::xpc {

const char *errorDescription(ConnectionError error) {
    switch (error) {
    case ConnectionError::Interrupted:
        return "Connection interrupted";
    case ConnectionError::Invalid:
        return "Connection invalid";
    case ConnectionError::TerminationImminent:
        return "Termination imminent";
    case ConnectionError::TimedOut:
        return "Timed out";
    }
    // Reached only by a value outside the cases above.
    return "Unknown error";
}

// Opens no socket yet: the core connects at resume or on the first send, whichever comes first.
// Without a target queue, resume makes a serial one.
std::shared_ptr<Connection> Connection::create(std::string name, QueueRef targetQueue, bool privileged) {
    auto core = std::make_shared<detail::ConnectionCore>(std::move(name),
                                                         detail::ConnectionCore::Side::Client, privileged);
    if (targetQueue)
        core->setTargetQueue(std::move(targetQueue));
    detail::trackConnection(core);
    return std::make_shared<Connection>(std::move(core));
}

Connection::Connection(std::shared_ptr<detail::ConnectionCore> core) : core_(std::move(core)) {}
// A server end dropped without cancel() (its listener or process going away) reads to the client as
// the server gone: Interrupted, not Invalid.
Connection::~Connection() { core_->cancel(false); }

const std::string &Connection::name() const { return core_->name(); }
bool Connection::privileged() const { return core_->privileged(); }
const std::optional<PeerIdentity> &Connection::peer() const { return core_->peer(); }
void Connection::setEventHandler(EventHandler handler) { core_->setEventHandler(std::move(handler)); }
void Connection::setTargetQueue(QueueRef queue) { core_->setTargetQueue(std::move(queue)); }
void Connection::setMaximumMessageSize(size_t bytes) { core_->setMaximumMessageSize(bytes); }
void Connection::resume() { core_->resume(); }
void Connection::cancel() { core_->cancel(); }
bool Connection::isValid() const { return core_->isValid(); }
Status Connection::send(const Message &message) { return core_->send(message); }

void Connection::sendWithReply(const Message &message, QueueRef queue, EventHandler replyHandler) {
    // The core takes a null queue to mean that the handler runs inline with its mutex held. A
    // caller's handler must not run that way, so it gets the global queue instead.
    if (!queue)
        queue = Queue::global();
    (void)core_->sendRequest(message, std::move(queue),
                             [handler = std::move(replyHandler)](Event &&event) { handler(event); });
}

// Blocks until a reply, an error or the timeout, and returns each of them as an Event. The request
// is sent with a null queue, so whichever thread completes it stores the result directly, without
// depending on a free queue.
Event Connection::sendWithReplySync(const Message &message, Duration timeout) {
    struct Waiter {
        std::mutex mutex;
        ClockCondition condition;
        std::optional<Event> result;
    };
    // Shared with the handler, because the caller can wake and return while the completing thread
    // is still letting go of the mutex.
    auto waiter = std::make_shared<Waiter>();
    // No id means the request failed at once and the handler has already stored Invalid, so the
    // reading below is skipped and the wait returns immediately.
    auto id = core_->sendRequest(message, nullptr, [waiter](Event &&event) {
        std::lock_guard lock(waiter->mutex);
        waiter->result = std::move(event);
        waiter->condition.notifyAll();
    });
    // One deadline serves both the direct read and the wait on the condition, so the two together
    // do not double the timeout.
    MonotonicTime deadline = Clock::deadlineAfter(timeout);
    // On the real clock the caller reads its own reply when no one else is reading; a virtual clock
    // only wakes waits it knows about, so there the reply comes through the condition.
    if (id && !Clock::isVirtual())
        core_->readUntil(
            [&] {
                std::lock_guard lock(waiter->mutex);
                return waiter->result.has_value();
            },
            deadline);
    std::unique_lock lock(waiter->mutex);
    if (!waiter->condition.waitUntil(lock, deadline, [&] { return waiter->result.has_value(); })) {
        // Released before forgetPending() takes the core's mutex. The completing thread holds that
        // mutex while it takes this one, so keeping this lock would let the two threads block each
        // other.
        lock.unlock();
        // Forgotten before it answered: the handler will never run. Otherwise take what came.
        if (id && core_->forgetPending(*id))
            return Event::error(ConnectionError::TimedOut);
        // The request had already been taken from the pending table, under the same mutex that
        // covers its completion, so a result is certain and this wait needs no deadline.
        lock.lock();
        waiter->condition.wait(lock, [&] { return waiter->result.has_value(); });
    }
    return std::move(*waiter->result);
}

Status Connection::reply(const Message &request, const Message &reply) {
    return core_->reply(request, reply);
}

Result<std::shared_ptr<Listener>> Listener::create(std::string name, QueueRef queue,
                                                   ListenerSettings settings) {
    auto core = std::make_shared<detail::ListenerCore>(name, std::move(queue), settings);
    // A listener that cannot start returns its error here, before it is tracked or wrapped in a
    // handle.
    PLATFORM_TRY(core->start(detail::takeInheritedSocket(name)));
    detail::trackListener(core);
    return std::make_shared<Listener>(std::move(core));
}

Listener::Listener(std::shared_ptr<detail::ListenerCore> core) : core_(std::move(core)) {}
// Dropping the handle cancels the listener, so its owner must keep it for as long as it wants
// clients.
Listener::~Listener() { core_->cancel(); }
const std::string &Listener::name() const { return core_->name(); }
void Listener::setEventHandler(std::function<void(const ListenerEvent &)> handler) {
    core_->setEventHandler(std::move(handler));
}
void Listener::resume() { core_->resume(); }
void Listener::cancel() { core_->cancel(); }

} // namespace platform::xpc
