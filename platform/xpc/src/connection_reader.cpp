// Reading a connection's socket: the reader thread of each socket, and a synchronous caller that
// reads its own reply while no one else reads. Whoever reads holds `readMutex_`, so frames are
// handled one at a time, in the order they came.
#include "connection_core.h"

#include "log.h"
#include "socket.h"

#include <foundation/before_waiting.h>

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/epoll.h>
#include <thread>

namespace platform::xpc::detail {

namespace {

// The largest body buffer a connection keeps between frames.
constexpr size_t kKeptReadBuffer = 4u << 20;

} // namespace

void ConnectionCore::startReaderLocked(uint64_t generation) {
    // The reader waits in an epoll set rather than in recvmsg, so that a synchronous caller can take
    // the socket for its own reply and, by taking it out of the set meanwhile, leave the reader asleep.
    watch_.reset();
    if (int set = ::epoll_create1(EPOLL_CLOEXEC); set >= 0) {
        watch_ = std::make_shared<FileDescriptor>(set);
        epoll_event interest{};
        interest.events = EPOLLIN;
        if (::epoll_ctl(set, EPOLL_CTL_ADD, socket_->get(), &interest) != 0)
            watch_.reset();
    }
    spawnReader(socket_, watch_, generation);
}

void ConnectionCore::spawnReader(const std::shared_ptr<FileDescriptor> &socket,
                                 const std::shared_ptr<FileDescriptor> &watch, uint64_t generation) {
    std::thread([self = shared_from_this(), socket, watch, generation] {
        self->readLoop(socket, watch, generation);
    }).detach();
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

bool ConnectionCore::runInPlace(InPlace &run, const std::shared_ptr<FileDescriptor> &socket,
                                const std::shared_ptr<FileDescriptor> &watch, uint64_t generation) {
    bool handedOver;
    {
        BeforeWaiting standIn([&] { spawnReader(socket, watch, generation); });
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

void ConnectionCore::readLoop(const std::shared_ptr<FileDescriptor> &socket,
                              const std::shared_ptr<FileDescriptor> &watch, uint64_t generation) {
    if (!watch) {
        logError(name_ + ": cannot watch the socket; connection invalidated");
        socketEnded(generation, ConnectionError::Invalid);
        return;
    }
    for (;;) {
        prepareSpareHeld();
        epoll_event ready{};
        int n = ::epoll_wait(watch->get(), &ready, 1, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            logError(name_ + ": cannot wait on the socket; connection invalidated");
            socketEnded(generation, ConnectionError::Invalid);
            return;
        }
        if (n == 0)
            continue;
        std::optional<InPlace> inPlace;
        {
            std::unique_lock token(readMutex_, std::try_to_lock);
            if (!token.owns_lock()) {
                // Someone else was reading: what woke us may be gone already.
                token.lock();
                pollfd still{socket->get(), POLLIN, 0};
                if (::poll(&still, 1, 0) == 0)
                    continue;
            }
            if (!readOne(socket, generation, &inPlace))
                return;
        }
        // Run without the read token, so that a synchronous call the handler makes can read its reply.
        if (inPlace && !runInPlace(*inPlace, socket, watch, generation))
            return;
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

namespace {

// Keeps a socket out of its reader's epoll set for as long as it lives (the reader is not woken by
// frames someone else reads), and puts it back however that reading ends.
class ReaderAsleep {
public:
    ReaderAsleep(std::shared_ptr<FileDescriptor> watch, int socket)
        : watch_(std::move(watch)), socket_(socket) {
        epoll_event none{};
        if (watch_)
            ::epoll_ctl(watch_->get(), EPOLL_CTL_MOD, socket_, &none);
    }
    ~ReaderAsleep() {
        epoll_event interest{};
        interest.events = EPOLLIN;
        if (watch_)
            ::epoll_ctl(watch_->get(), EPOLL_CTL_MOD, socket_, &interest);
    }
    ReaderAsleep(const ReaderAsleep &) = delete;
    ReaderAsleep &operator=(const ReaderAsleep &) = delete;

private:
    std::shared_ptr<FileDescriptor> watch_;
    int socket_;
};

} // namespace

bool ConnectionCore::readUntil(const std::function<bool()> &done, MonotonicTime deadline) {
    std::shared_ptr<FileDescriptor> socket, watch;
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Connected || !socket_)
            return false;
        socket = socket_;
        watch = watch_;
        generation = generation_;
    }
    std::unique_lock token(readMutex_, std::try_to_lock);
    if (!token.owns_lock())
        return false;
    ReaderAsleep asleep(watch, socket->get());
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
        pollfd readable{socket->get(), POLLIN, 0};
        int n = ::poll(&readable, 1, waitMs);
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
