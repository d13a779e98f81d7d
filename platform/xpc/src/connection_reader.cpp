// Reading a connection's socket: read jobs started by the socket's readiness on the dispatch event
// thread, and a synchronous caller that reads its own reply while no one else reads. Whoever reads
// holds `readMutex_`, so frames are handled one at a time, in the order they came, and re-arms the
// socket's one-shot watch after letting the token go (a job of a newer socket waits out a reader of
// an older one, which would re-arm only its own).
#include "connection_core.h"

#include "log.h"
#include "socket.h"

#include <dispatch/blocking_scope.h>
#include <dispatch/event_thread.h>
#include <foundation/before_waiting.h>

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace platform::xpc::detail {

// A socket's one-shot readiness watch on the event thread; unwatched when the last holder (the
// connection or a read job in flight) lets go. It keeps the socket open until then: a closed
// descriptor's number may already belong to another connection's socket in the same epoll set.
class SocketWatch {
public:
    explicit SocketWatch(std::shared_ptr<FileDescriptor> socket) : socket_(std::move(socket)) {}
    ~SocketWatch() {
        if (token_)
            platform::detail::EventThread::instance().unwatch(token_);
    }
    SocketWatch(const SocketWatch &) = delete;
    SocketWatch &operator=(const SocketWatch &) = delete;

    bool start(std::function<void()> onReadable) {
        token_ = platform::detail::EventThread::instance().watch(
            socket_->get(), EPOLLIN | EPOLLONESHOT,
            [onReadable = std::move(onReadable)](uint32_t) { onReadable(); });
        return token_ != 0;
    }
    const std::shared_ptr<FileDescriptor> &socket() const { return socket_; }
    void arm() { platform::detail::EventThread::instance().rearm(token_, EPOLLIN | EPOLLONESHOT); }
    // Readable data no longer wakes anyone (an end of the socket still does, once).
    void disarm() { platform::detail::EventThread::instance().rearm(token_, EPOLLONESHOT); }

private:
    std::shared_ptr<FileDescriptor> socket_;
    uint64_t token_ = 0;
};

namespace {

// The largest body buffer a connection keeps between frames.
constexpr size_t kKeptReadBuffer = 4u << 20;

enum class Waiting { Nothing, Part, WholeFrame };

// How much of the next frame the socket holds. Only a whole frame is read without telling the worker
// pool the read may wait: a client that sends half a frame must not hold a worker the pool counts as
// runnable.
Waiting waitingIn(int fd) {
    uint8_t header[kFrameHeaderSize];
    ssize_t n = ::recv(fd, header, sizeof(header), MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return Waiting::Nothing;
    if (n != static_cast<ssize_t>(sizeof(header)))
        return Waiting::Part; // an end of the socket or a short header: the read finds out
    int available = 0;
    if (::ioctl(fd, FIONREAD, &available) != 0)
        return Waiting::Part;
    return static_cast<uint64_t>(available) >= kFrameHeaderSize + decodeHeader(header).bodyLength
               ? Waiting::WholeFrame
               : Waiting::Part;
}

// Real time on purpose: how long a read job waits on its socket for the next frame before it hands
// the socket back to the event thread. A conversation's next request usually comes within it, and
// is then read without the event thread's wake-up and hand-off; an idle connection holds no thread
// past it.
constexpr timespec kLinger{0, 200'000};

void linger(int fd) {
    platform::detail::BlockingScope waiting;
    pollfd ready{fd, POLLIN, 0};
    (void)::ppoll(&ready, 1, &kLinger, nullptr);
}

// Names the watch being read for as long as the read token is held; made after the token is taken,
// so it is cleared before the token goes.
class ReadingMark {
public:
    ReadingMark(std::atomic<const SocketWatch *> &mark, const SocketWatch *watch) : mark_(mark) {
        mark_ = watch;
    }
    ~ReadingMark() { mark_ = nullptr; }
    ReadingMark(const ReadingMark &) = delete;
    ReadingMark &operator=(const ReadingMark &) = delete;

private:
    std::atomic<const SocketWatch *> &mark_;
};

} // namespace

void ConnectionCore::startReaderLocked(uint64_t generation) {
    auto watch = std::make_shared<SocketWatch>(socket_);
    std::weak_ptr<ConnectionCore> weakSelf = weak_from_this();
    std::weak_ptr<SocketWatch> weakWatch = watch;
    const bool watching = watch->start([weakSelf, weakWatch, generation] {
        auto self = weakSelf.lock();
        auto live = weakWatch.lock();
        if (!self || !live)
            return;
        Queue::global()->async(
            [self, live, generation] { self->serveReadable(live->socket(), live, generation); });
    });
    if (!watching) {
        logError(name_ + ": cannot watch the socket; connection invalidated");
        endSocketLocked(ConnectionError::Invalid);
        return;
    }
    watch_ = std::move(watch);
}

void ConnectionCore::prepareSpareHeld() {
    size_t size = lastHeld_.load();
    if (size == 0)
        return;
    {
        std::lock_guard lock(spareMutex_);
        if (spareHeld_.size() >= size)
            return;
    }
    Data fresh(size);
    std::lock_guard lock(spareMutex_);
    if (spareHeld_.size() < size)
        spareHeld_ = std::move(fresh);
}

bool ConnectionCore::runInPlace(InPlace &run, const std::shared_ptr<SocketWatch> &watch) {
    bool handedOver;
    {
        BeforeWaiting standIn([&] { watch->arm(); });
        run.handler(run.event);
        // The message (and any reply it still owes) and the handler go while the turn lasts, as a
        // queued block's would.
        Event finished = std::move(run.event);
        run.handler = nullptr;
        handedOver = standIn.handedOver();
    }
    run.turn.end();
    return !handedOver;
}

void ConnectionCore::serveReadable(const std::shared_ptr<FileDescriptor> &socket,
                                   const std::shared_ptr<SocketWatch> &watch, uint64_t generation) {
    bool lingered = false;
    for (;;) {
        std::optional<InPlace> inPlace;
        {
            std::unique_lock token(readMutex_, std::try_to_lock);
            if (!token.owns_lock()) {
                if (readingWatch_.load() == watch.get())
                    return; // its holder re-arms once done
                // A reader of an earlier socket of this connection ends soon and re-arms only its
                // own watch: this one fired once and would never fire again.
                platform::detail::BlockingScope waiting;
                token.lock();
            }
            std::optional<ReadingMark> reading(std::in_place, readingWatch_, watch.get());
            const Waiting waiting = waitingIn(socket->get());
            if (waiting == Waiting::Nothing) {
                reading.reset();
                token.unlock();
                prepareSpareHeld();
                if (!lingered) {
                    lingered = true;
                    linger(socket->get());
                    continue;
                }
                watch->arm();
                return;
            }
            lingered = false;
            bool more;
            if (waiting == Waiting::WholeFrame) {
                more = readOne(socket, generation, &inPlace);
            } else {
                platform::detail::BlockingScope mayWait;
                more = readOne(socket, generation, &inPlace);
            }
            if (!more)
                return;
        }
        // Run without the read token, so that a synchronous call the handler makes can read its reply.
        if (inPlace && !runInPlace(*inPlace, watch))
            return; // handed over: the re-armed watch starts the next reader
    }
}

bool ConnectionCore::readOne(const std::shared_ptr<FileDescriptor> &socket, uint64_t generation,
                             std::optional<InPlace> *inPlace) {
    Data spare;
    {
        std::lock_guard lock(spareMutex_);
        spare = std::move(spareHeld_);
    }
    Received received = receiveFrame(socket->get(), maximumBody_.load(), std::move(readBuffer_), &spare,
                                     senderCheck_.has_value());
    if (size_t held = received.frame.held.bytes.size(); held > 0)
        lastHeld_ = held <= kKeptReadBuffer ? held : 0;
    if (!spare.empty()) {
        std::lock_guard lock(spareMutex_);
        if (spareHeld_.empty())
            spareHeld_ = std::move(spare);
    }
    if (received.outcome == ReceiveOutcome::Closed) {
        socketEnded(generation, ConnectionError::Interrupted);
        return false;
    }
    if (received.outcome == ReceiveOutcome::Failed) {
        logError(name_ + ": " + received.reason + "; connection invalidated");
        socketEnded(generation, ConnectionError::Invalid);
        return false;
    }
    if (senderCheck_) {
        if (auto refused = senderCheck_->refusal(received.frame.sender)) {
            logError(name_ + ": " + *refused + "; connection invalidated");
            socketEnded(generation, ConnectionError::Invalid);
            return false;
        }
    }
    if (!handleFrame(received.frame, socket, generation, inPlace)) {
        socketEnded(generation, ConnectionError::Invalid);
        return false;
    }
    // A body is decoded into its own values, so its buffer serves the next frame; only an
    // exceptionally large one is let go rather than held for the connection's life.
    if (received.frame.body.capacity() <= kKeptReadBuffer)
        readBuffer_ = std::move(received.frame.body);
    return true;
}

bool ConnectionCore::readUntil(const std::function<bool()> &done, MonotonicTime deadline) {
    std::shared_ptr<FileDescriptor> socket;
    std::shared_ptr<SocketWatch> watch;
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Connected || !socket_ || !watch_)
            return false;
        socket = socket_;
        watch = watch_;
        generation = generation_;
    }
    std::unique_lock token(readMutex_, std::try_to_lock);
    if (!token.owns_lock())
        return false;
    std::optional<ReadingMark> reading(std::in_place, readingWatch_, watch.get());
    // Frames this caller reads wake no read job meanwhile; the watch is re-armed after the token goes.
    watch->disarm();
    const bool reached = readOwnReply(done, deadline, socket, generation);
    reading.reset();
    token.unlock();
    watch->arm();
    return reached;
}

bool ConnectionCore::readOwnReply(const std::function<bool()> &done, MonotonicTime deadline,
                                  const std::shared_ptr<FileDescriptor> &socket, uint64_t generation) {
    prepareSpareHeld();
    while (!done()) {
        // Without a deadline the read itself waits: the socket's end (or a cancel's shutdown) ends it.
        if (deadline == kForever) {
            if (!readOne(socket, generation))
                return done();
            continue;
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::monotonic()).count();
        if (left <= 0)
            return false;
        int waitMs = static_cast<int>(std::min<int64_t>(left, 1 << 30));
        pollfd ready{socket->get(), POLLIN, 0};
        int n = ::poll(&ready, 1, waitMs);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            continue; // the deadline is checked above
        if (!readOne(socket, generation))
            return done();
    }
    return true;
}

} // namespace platform::xpc::detail
