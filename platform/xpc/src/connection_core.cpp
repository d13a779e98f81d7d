// Connection state machine: connecting, frames handled, requests, replies and the ends of sockets.
#include "connection_core.h"

#include "listener_core.h"
#include "log.h"
#include "registry.h"
#include "reply_obligation.h"
#include "socket.h"

#include <chrono>
#include <sys/socket.h>
#include <thread>

namespace platform::xpc::detail {

namespace {

Error xpcError(int64_t code, std::string text) { return Error::make(kXPCErrorDomain, code, std::move(text)); }

// Real time on purpose: it bounds a wait on another thread's write, not a time-out of the system.
constexpr std::chrono::milliseconds kGoodbyeWriteWait{250};

// Null on the real clock. On a virtual one the hold sits in the Pending entry and keeps the clock
// busy until the request is completed or forgotten.
std::unique_ptr<Clock::Hold> holdIfVirtual() {
    return Clock::isVirtual() ? std::make_unique<Clock::Hold>() : nullptr;
}

} // namespace

ConnectionCore::ConnectionCore(std::string name, Side side, bool privileged)
    : name_(std::move(name)), side_(side), privileged_(privileged), maximumBody_(kDefaultMaximumBody) {}

// Shutdown acts on the socket itself, so a reader or writer that still shares the descriptor sees
// the end instead of blocking on.
ConnectionCore::~ConnectionCore() {
    if (socket_)
        ::shutdown(socket_->get(), SHUT_RDWR);
}

// Gives a connection a socket that is already open and starts its reader. Identity, sender check
// and fault are set first under the same lock, so they are in place before a frame can be handled.
void ConnectionCore::adopt(FileDescriptor socket, PeerIdentity identity, InProcess::Fault fault,
                           std::optional<SenderCheck> senderCheck) {
    std::lock_guard lock(mutex_);
    peer_ = std::move(identity);
    senderCheck_ = std::move(senderCheck);
    fault_ = fault;
    socket_ = std::make_shared<FileDescriptor>(std::move(socket));
    state_ = State::Connected;
    startReaderLocked(++generation_);
}

// cancel() and socketEnded() move the hook out under the lock and call it after releasing it, so
// it may call back into this connection.
void ConnectionCore::setFinishedHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    finishedHook_ = std::move(hook);
}

void ConnectionCore::setEventHandler(EventHandler handler) {
    std::lock_guard lock(mutex_);
    // A connection that ended before it was resumed still owes its handler the buffered Invalid:
    // whoever set it up (a typed wrapper, a service's client list) lets go of it on that event.
    if (state_ != State::Invalid || !resumed_)
        handler_ = std::move(handler);
}

void ConnectionCore::setTargetQueue(QueueRef queue) {
    std::lock_guard lock(mutex_);
    target_ = std::move(queue);
}

void ConnectionCore::setMaximumMessageSize(size_t bytes) {
    // Larger requests are cut to the upper limit without an error. The value is read without the
    // mutex, and each message uses the limit in force when it is encoded.
    maximumBody_ = std::min(bytes, kLargestMaximumBody);
}

void ConnectionCore::resume() {
    std::lock_guard lock(mutex_);
    if (resumed_)
        return;
    resumed_ = true;
    if (!target_)
        target_ = Queue::serial("xpc." + name_);
    // Queued in arrival order while the lock is held, so an event that arrives during resume
    // cannot get ahead of the buffered ones.
    for (auto &event : buffered_)
        target_->async([handler = handler_, event = std::move(event)] {
            if (handler)
                handler(event);
        });
    buffered_.clear();
    // The connection ended before it was resumed. The blocks above carry their own copies of the
    // handler, so the buffered Invalid still arrives although the member is dropped.
    if (state_ == State::Invalid) {
        handler_ = nullptr;
        return;
    }
    // A client connects at resume so an unknown name is reported without a send.
    if (side_ == Side::Client && state_ == State::Idle)
        (void)connectedSocketLocked();
}

void ConnectionCore::cancel(bool tellPeer) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        // Makes a second cancel harmless: the Invalid event and the hook are not repeated.
        if (state_ == State::Invalid)
            return;
        if (socket_ && side_ == Side::Peer && tellPeer) {
            FrameHeader goodbye;
            // The client's handleFrame answers this flag with false before it decodes a body, so
            // the frame can be empty.
            goodbye.flags = kFrameInvalidate;
            // A writer that just finished may still hold the lock for a moment, and the goodbye is
            // what tells the client Invalid from Interrupted, so wait briefly. One blocked on a full
            // socket must not stall cancel: the client then sees the end of the socket instead.
            std::unique_lock write(writeMutex_, std::defer_lock);
            // Polled rather than a timed lock, which the thread sanitizer cannot follow.
            auto deadline = std::chrono::steady_clock::now() + kGoodbyeWriteWait;
            // Waiting for the write lock with mutex_ held cannot deadlock, because writers do not
            // hold mutex_ while they write. It does hold up other calls on this connection, hence
            // the short limit.
            while (!write.try_lock() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            if (write.owns_lock())
                (void)sendFrame(socket_->get(), goodbye, Data{}, {});
        }
        endSocketLocked(ConnectionError::Invalid);
        hook = std::move(finishedHook_);
    }
    if (hook)
        hook();
}

// An idle connection is valid too: a client that was interrupted connects again on its next send.
bool ConnectionCore::isValid() const {
    std::lock_guard lock(mutex_);
    return state_ != State::Invalid;
}

void ConnectionCore::deliverLocked(Event event) {
    // Until resume there may be no handler or queue, so events wait in the buffer in the order
    // they came.
    if (!resumed_) {
        buffered_.push_back(std::move(event));
        return;
    }
    // The handler is copied as the event is queued, so replacing or clearing it later does not
    // affect events already on their way.
    target_->async([handler = handler_, event = std::move(event)] {
        if (handler)
            handler(event);
    });
}

// With a null queue the handler runs right here under mutex_, so it must not call back into this
// connection. The blocking send relies on this and only stores the event.
void ConnectionCore::completeLocked(Pending pending, Event event) {
    if (pending.queue) {
        // The queued block keeps the clock busy from here, so the hold can go.
        pending.queue->async([handler = std::move(pending.handler), event = std::move(event)]() mutable {
            handler(std::move(event));
        });
    } else {
        pending.handler(std::move(event));
    }
}

void ConnectionCore::endSocketLocked(ConnectionError error) {
    if (socket_) {
        ::shutdown(socket_->get(), SHUT_RDWR);
        // Only this reference goes. A writer in progress has its own, so the descriptor number is
        // not closed and reused under it.
        socket_.reset();
    }
    watch_.reset();
    // The table is emptied before any handler runs, so no request can be completed twice. The
    // requests fail first, and the connection's own event follows.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto &[id, p] : pending)
        completeLocked(std::move(p), Event::error(error));
    if (error == ConnectionError::Invalid) {
        finishLocked();
    } else {
        // Interrupted leaves a client idle, and the next send or request opens a new socket. Only
        // Invalid is final.
        state_ = State::Idle;
        deliverLocked(Event::error(error));
    }
}

void ConnectionCore::finishLocked() {
    state_ = State::Invalid;
    // Delivered before the handler is cleared, because delivery copies it. Before resume the
    // handler is kept, since the buffered event still needs it.
    deliverLocked(Event::error(ConnectionError::Invalid));
    if (resumed_)
        handler_ = nullptr;
}

void ConnectionCore::socketEnded(uint64_t generation, ConnectionError error) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        // A reader can report late. If the socket of generation 1 ends after a reconnect made
        // generation 2, the report must not tear down the new socket.
        if (generation != generation_ || state_ != State::Connected)
            return;
        // The server's end never reconnects: a departed client is Invalid.
        if (side_ == Side::Peer)
            error = ConnectionError::Invalid;
        endSocketLocked(error);
        if (state_ == State::Invalid)
            hook = std::move(finishedHook_);
    }
    if (hook)
        hook();
}

// Returns the open socket or, for a client, opens one. A server end cannot connect back, so it
// gets an error once its socket is gone.
Result<std::shared_ptr<FileDescriptor>> ConnectionCore::connectedSocketLocked() {
    if (state_ == State::Invalid)
        return xpcError(kXPCErrorConnectionInvalid, "connection invalid: " + name_);
    if (socket_)
        return socket_;
    if (side_ == Side::Peer)
        return xpcError(kXPCErrorConnectionInvalid, "client gone: " + name_);
    // Starts as the error, so a missing listener, a refused connection or a failed socket pair all
    // come out as an unknown service.
    Result<FileDescriptor> connected = xpcError(kXPCErrorConnectionInvalid, "no such service: " + name_);
    bool nonDictionaryFirst = false;
    if (InProcess::enabled()) {
        auto listener = inProcessListener(name_);
        InProcess::Fault fault = InProcess::fault(name_);
        if (listener && fault != InProcess::Fault::Refuse) {
            auto pair = socketPair();
            if (pair.ok()) {
                listener->adoptClient(std::move(pair->second), inProcessIdentity(), fault);
                connected = std::move(pair->first);
                nonDictionaryFirst = fault == InProcess::Fault::NonDictionaryEvent;
            }
        }
    } else {
        connected = connectTo(name_);
    }
    if (!connected.ok()) {
        logInfo("connection to " + name_ + " invalid: " + connected.error().localizedDescription());
        // A failed connect is final, unlike an interruption: the state becomes Invalid, the
        // handler is told, and later sends fail at the first check.
        finishLocked();
        return std::move(connected).error();
    }
    socket_ = std::make_shared<FileDescriptor>(std::move(connected).value());
    state_ = State::Connected;
    uint64_t generation = ++generation_;
    // Queued before the reader starts, so this event comes ahead of anything read from the socket.
    if (nonDictionaryFirst)
        deliverLocked(Event::other(InProcess::nonDictionaryValue()));
    startReaderLocked(generation);
    return socket_;
}

// Returns false for a goodbye or a body that does not decode, which mean the connection is over.
// Every other frame returns true, even one that is dropped.
bool ConnectionCore::handleFrame(Frame &frame, const std::shared_ptr<FileDescriptor> &socket,
                                 uint64_t generation, std::optional<InPlace> *inPlace) {
    const FrameHeader &header = frame.header;
    if (header.flags & kFrameInvalidate)
        return false;
    // Decoded before the lock is taken, so a large body does not hold up senders.
    auto decoded = decodeBody(frame.body, std::move(frame.held), std::move(frame.descriptors));
    if (!decoded.ok()) {
        logError(name_ + ": " + decoded.error().localizedDescription() + "; connection invalidated");
        return false;
    }
    Message message = std::move(decoded).value();
    std::lock_guard lock(mutex_);
    // The socket was replaced or ended while the body was being decoded, so its message no longer
    // belongs to this connection.
    if (generation != generation_ || state_ != State::Connected)
        return true;
    if (header.flags & kFrameIsReply) {
        auto it = pending_.find(header.replyTo);
        // Usual after a timeout: forgetPending() removed the request, and its reply came later.
        if (it == pending_.end()) {
            logInfo(name_ + ": reply to an unknown request dropped");
            return true;
        }
        Pending pending = std::move(it->second);
        pending_.erase(it);
        completeLocked(std::move(pending), Event::message(std::move(message)));
        return true;
    }
    bool wantsReply = (header.flags & kFrameWantsReply) != 0;
    if (wantsReply && fault_ == InProcess::Fault::DropMidCall) {
        ::shutdown(socket->get(), SHUT_RDWR);
        return true; // the reader sees the end next and reports it
    }
    if (wantsReply && fault_ == InProcess::Fault::NeverReply)
        return true;
    std::shared_ptr<ReplyObligation> obligation;
    if (wantsReply)
        obligation = std::make_shared<ReplyObligation>(name_);
    // The id is stored because reply() sends it back as replyTo, which is how the other side finds
    // its pending request.
    message.setFrame(header.id, wantsReply, std::move(obligation));
    // The turn is taken under the lock, so no event queued after this one can run before it.
    if (inPlace && resumed_ && handler_ && target_) {
        if (Queue::Turn turn = target_->takeTurnIfIdle()) {
            // Nothing is queued in this case. The caller gets the turn, the handler and the event,
            // and can run the handler once this function has let go of mutex_.
            inPlace->emplace(InPlace{std::move(turn), handler_, Event::message(std::move(message))});
            return true;
        }
    }
    deliverLocked(Event::message(std::move(message)));
    return true;
}

Status ConnectionCore::writeFrame(const std::shared_ptr<FileDescriptor> &socket, const FrameHeader &header,
                                  const plist::GatheredBinary &body,
                                  const std::vector<SharedDescriptor> &descriptors) {
    // Keeps frames from different threads from mixing on the socket. It is separate from mutex_,
    // so a write blocked on a full socket does not stop state changes or incoming frames.
    std::lock_guard write(writeMutex_);
    return sendFrame(socket->get(), header, body, descriptors);
}

Status ConnectionCore::send(const Message &message) {
    // Encoded before connecting, so a message that is too large fails without opening a socket or
    // using an id.
    PLATFORM_TRY_ASSIGN(plist::GatheredBinary body, encodeGatheredBody(message, maximumBody_.load()));
    std::shared_ptr<FileDescriptor> socket;
    FrameHeader header;
    {
        std::lock_guard lock(mutex_);
        PLATFORM_TRY_ASSIGN(socket, connectedSocketLocked());
        header.id = nextId_++;
    }
    header.bodyLength = static_cast<uint32_t>(body.size());
    // A failed write means the socket is ending; its reader reports that.
    return writeFrame(socket, header, body, message.descriptors());
}

// No id means the handler has already been given Invalid, inline or through its queue. With an id,
// the handler's answer comes from a reply or from the end of the socket.
std::optional<uint64_t> ConnectionCore::sendRequest(const Message &message, QueueRef queue,
                                                    ReplyHandler handler) {
    auto body = encodeGatheredBody(message, maximumBody_.load());
    std::unique_lock lock(mutex_);
    Pending pending{std::move(queue), std::move(handler), nullptr};
    if (!body.ok()) {
        logError(name_ + ": " + body.error().localizedDescription());
        completeLocked(std::move(pending), Event::error(ConnectionError::Invalid));
        return std::nullopt;
    }
    auto socket = connectedSocketLocked();
    if (!socket.ok()) {
        completeLocked(std::move(pending), Event::error(ConnectionError::Invalid));
        return std::nullopt;
    }
    FrameHeader header;
    header.id = nextId_++;
    header.flags = kFrameWantsReply;
    header.bodyLength = static_cast<uint32_t>(body->size());
    pending.hold = holdIfVirtual();
    // Registered before the write, since a fast reply could otherwise arrive and find no entry.
    pending_.emplace(header.id, std::move(pending));
    std::shared_ptr<FileDescriptor> sock = *socket;
    // Released before writing, because the write may block and the reader needs mutex_ to complete
    // requests.
    lock.unlock();
    (void)writeFrame(sock, header, *body, message.descriptors());
    return header.id;
}

// True means the request was still pending and its handler will not run. False means a reply or an
// error got to it first.
bool ConnectionCore::forgetPending(uint64_t id) {
    std::lock_guard lock(mutex_);
    return pending_.erase(id) > 0;
}

Status ConnectionCore::reply(const Message &request, const Message &reply) {
    const auto &obligation = request.obligation();
    if (!request.wantsReply() || !obligation) {
        logError(name_ + ": reply to a message that wants none dropped");
        return xpcError(kXPCErrorConnectionInvalid, "message wants no reply");
    }
    PLATFORM_TRY_ASSIGN(plist::GatheredBinary body, encodeGatheredBody(reply, maximumBody_.load()));
    // Claimed only after encoding succeeds, so a reply that is too large leaves the request open
    // for another. When two threads answer at once, one claim wins and the other gets an error.
    if (!obligation->claim()) {
        logError(name_ + ": second reply dropped");
        return xpcError(kXPCErrorConnectionInvalid, "request already answered");
    }
    std::shared_ptr<FileDescriptor> socket;
    {
        std::lock_guard lock(mutex_);
        // A reply does not open a connection, so connectedSocketLocked() is not used here.
        if (state_ != State::Connected || !socket_)
            return xpcError(kXPCErrorConnectionInvalid, "connection gone: " + name_);
        socket = socket_;
    }
    FrameHeader header;
    header.flags = kFrameIsReply;
    header.replyTo = request.id();
    header.bodyLength = static_cast<uint32_t>(body.size());
    return writeFrame(socket, header, body, reply.descriptors());
}

// Only tells the handler. The socket, the state and the pending requests stay as they are, so the
// connection can still be used afterwards.
void ConnectionCore::announce(ConnectionError error) {
    std::lock_guard lock(mutex_);
    if (state_ != State::Invalid)
        deliverLocked(Event::error(error));
}

} // namespace platform::xpc::detail
