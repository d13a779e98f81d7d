// The link's reader and writer threads.
#include <TellisDaemon/channel.h>

#include <TellisDaemon/assembler.h>

#include <Tellis/constants.h>

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/log.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <map>
#include <sys/socket.h>
#include <unistd.h>

namespace tellis::link {

using namespace platform;

namespace {

// Reads exactly `length` bytes at `offset`; false when the file is shorter or unreadable.
bool readAt(int fd, uint64_t offset, Data &out, size_t length) {
    // Only a full read succeeds: the loop carries on after a short pread, and an end of file
    // before `length` gives false. A file that shrank since its size was taken therefore counts as
    // unreadable.
    out.resize(length);
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// Once close() has run nothing more is counted, so a late sender cannot leave an activity begun
// that nobody would end.
bool LinkActivity::sent() {
    std::lock_guard lock(mutex_);
    if (closed_)
        return false;
    ++outstanding_;
    Clock::beginActivity();
    return true;
}

// The check for zero keeps endActivity paired with beginActivity, even when a frame arrives that
// was never counted.
void LinkActivity::handled() {
    std::lock_guard lock(mutex_);
    if (closed_ || outstanding_ == 0)
        return;
    --outstanding_;
    Clock::endActivity();
}

void LinkActivity::close() {
    std::lock_guard lock(mutex_);
    if (closed_)
        return;
    closed_ = true;
    // Frames still on their way will not be handled any more, so their activities end here in one
    // call. With three outstanding, endActivity(3) balances the three earlier begins, and later
    // calls to handled() do nothing.
    if (outstanding_ > 0)
        Clock::endActivity(static_cast<int>(outstanding_));
    outstanding_ = 0;
}

struct Channel::State {
    xpc::FileDescriptor socket;
    Config config;
    Handlers handlers;
    // Guards `closing`, `writing` and both queues. It is not held during socket writes or file
    // reads; `writing` keeps other frames out meanwhile.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Frame> control;
    // Sorted with the largest priority first; within one priority, transfers go in the order they
    // were queued.
    std::map<int, std::deque<OutgoingTransferRef>, std::greater<int>> transfers;
    bool closing = false;
    bool writing = false; // a frame is being written (by the writer, or by a sender while it was idle)
    // Atomic because take() reads it for payload frames without the mutex. It is still set under
    // the mutex, so that the wait after a proof cannot miss the change.
    std::atomic<bool> accepting{false};
    std::unique_ptr<Assembler> assembler; // the reader's own

    void log(log::Level level, const std::string &text) const { log::toSystemLog(level, config.name, text); }

    // Ends the link: both threads leave their blocking calls.
    void shutdown() {
        {
            // Setting the flag under the mutex means a thread about to wait on `wake` either sees
            // it or is already waiting when the notification comes. The descriptor is only shut
            // down here, not closed, as the other thread may still be using it.
            std::lock_guard lock(mutex);
            closing = true;
        }
        wake.notify_all();
        ::shutdown(socket.get(), SHUT_RDWR);
    }

    // Counts one frame owed to the peer (one process only): from when it is due until the peer has
    // handled it, so a test's clock waits for it.
    void owe() {
        if (config.activity)
            config.activity->sent();
    }
    void paid() {
        if (config.activity)
            config.activity->handled();
    }

    // Writes one frame that was owed; a frame that cannot be written is given up.
    Status write(FrameType type, const Value &body) {
        // The peer will not handle a frame that failed to go out, so its count is settled here
        // instead.
        Status written = writeFrame(socket.get(), type, body);
        if (!written.ok())
            paid();
        return written;
    }

    void runReader();
    void runWriter();
    bool idleLocked() const;
    // Writes the frame at once when nothing is queued or being written; false (lock still held)
    // otherwise. The lock is released when it wrote.
    bool writeInline(std::unique_lock<std::mutex> &lock, FrameType type, const Value &body);
    // One incoming frame; false ends the link (with `reason`).
    bool take(Frame frame, std::string &reason);
    // The next frame the writer owes, or none when there is nothing to send.
    bool nextFrame(FrameType &type, Value &body, OutgoingTransferRef &abandoned);
};

// Runs on the reader thread, and so do the handlers it calls: no further frame is read until they
// return.
bool Channel::State::take(Frame frame, std::string &reason) {
    switch (frame.type) {
    case FrameType::Payload:
    case FrameType::Chunk:
    case FrameType::Cancel:
        if (!accepting) {
            reason = std::string("a ") + frameTypeName(frame.type) + " frame before the link was trusted";
            return false;
        }
        return assembler->take(frame, reason);
    case FrameType::Proof: {
        // What the peer sends after its proof it sends trusting this end: nothing more is read
        // until this end has judged the proof (and trusts the peer, or ends the link).
        if (handlers.control)
            handlers.control(std::move(frame));
        std::unique_lock lock(mutex);
        // The handler may already have called acceptPayloads() or close() before this wait begins.
        // The predicate is tested first, so neither is lost.
        wake.wait(lock, [this] { return accepting || closing; });
        return !closing;
    }
    default:
        if (handlers.control)
            handlers.control(std::move(frame));
        return true;
    }
}

// Reads until the stream ends, a frame is malformed or take() refuses one, then tears the link
// down. `reason` starts as the text for a clean end, and the error paths overwrite it.
void Channel::State::runReader() {
    FrameReader reader(socket.get());
    std::string reason = "the peer closed the link";
    for (;;) {
        auto next = reader.next();
        if (!next.ok()) {
            bool closingNow;
            {
                std::lock_guard lock(mutex);
                closingNow = closing;
            }
            // A read error after this end began closing is a result of the shutdown, so it is
            // reported as a plain close.
            reason = closingNow ? "the link was closed" : next.error().localizedDescription();
            break;
        }
        if (!*next)
            break;
        bool kept = take(std::move(**next), reason);
        // The frame was counted by the end that sent it and is settled here, by the end that
        // received it. This comes before the check of `kept`, so a refused frame is settled too.
        paid();
        if (!kept)
            break;
    }
    // The writer is woken first, then partial transfers are dropped and the outstanding counts
    // released. The closed handler comes last, when the reader has no more work to do on the link.
    shutdown();
    assembler->discardAll();
    if (config.activity)
        config.activity->close();
    if (handlers.closed)
        handlers.closed(reason);
}

// Blocks until there is a frame to write and returns it with `writing` set, which runWriter()
// clears after the write. False means the link is closing or, with `abandoned` set, that a small
// file could not be read and the caller should ask again.
bool Channel::State::nextFrame(FrameType &type, Value &body, OutgoingTransferRef &abandoned) {
    std::unique_lock lock(mutex);
    for (;;) {
        if (closing)
            return false;
        // A sender is writing from its own thread in writeInline(). Taking a frame now would mix
        // the bytes of two frames on the socket.
        if (writing) {
            wake.wait(lock);
            continue;
        }
        if (!control.empty()) {
            writing = true;
            type = control.front().type;
            body = std::move(control.front().body);
            control.pop_front();
            return true;
        }
        // The search starts afresh on each call, and a call yields one frame at most. A control
        // frame or a more urgent transfer can therefore go between two chunks of a long one.
        for (auto &[priority, queue] : transfers) {
            while (!queue.empty()) {
                OutgoingTransferRef transfer = queue.front();
                if (transfer->cancelled) {
                    queue.pop_front();
                    // The peer has not heard of this transfer, so no Cancel is needed and only the
                    // count taken in sendPayload() is given back. For a started transfer, the
                    // Cancel uses up the count already taken for its next chunk.
                    if (!transfer->started) {
                        paid(); // its envelope never goes
                        continue;
                    }
                    writing = true;
                    type = FrameType::Cancel;
                    body = Value::dictionary({{"g", transfer->header.guid}});
                    return true;
                }
                // Set before the lock is released, so that senders queue their frames while the
                // file is read instead of writing past this one.
                writing = true;
                lock.unlock();
                // Reading the file happens outside the lock; only this thread touches the transfer.
                const uint64_t size = transfer->header.size;
                if (!transfer->started) {
                    transfer->started = true;
                    PayloadHeader header = transfer->header;
                    // A small payload travels whole inside its envelope, and moving the offset to
                    // the end marks it finished. A larger one sends the envelope without bytes,
                    // leaves the offset at 0 and follows with chunks.
                    if (size <= kInlineLength) {
                        Data bytes;
                        if (transfer->file) {
                            if (!readAt(transfer->file->get(), 0, bytes, static_cast<size_t>(size))) {
                                abandoned = transfer;
                                paid();
                                lock.lock();
                                writing = false;
                                queue.pop_front();
                                return false;
                            }
                        } else {
                            bytes = transfer->bytes;
                        }
                        header.bytes = std::move(bytes);
                        transfer->offset = size;
                    }
                    type = FrameType::Payload;
                    body = headerBody(header);
                } else {
                    // The last chunk is whatever remains. If the chunk length were 4, a size of 10
                    // would go out as pieces of 4, 4 and 2, with the offset moving to 4, 8 and 10.
                    size_t length =
                        static_cast<size_t>(std::min<uint64_t>(kChunkLength, size - transfer->offset));
                    Data piece;
                    bool read = transfer->file
                                    ? readAt(transfer->file->get(), transfer->offset, piece, length)
                                    : (piece.assign(transfer->bytes.begin() +
                                                        static_cast<ptrdiff_t>(transfer->offset),
                                                    transfer->bytes.begin() +
                                                        static_cast<ptrdiff_t>(transfer->offset + length)),
                                       true);
                    // The peer already holds part of this transfer, so it is told with a Cancel,
                    // which takes the place of the owed chunk. Setting the offset to the size
                    // makes the code below remove the transfer from its queue.
                    if (!read) {
                        abandoned = transfer;
                        type = FrameType::Cancel;
                        body = Value::dictionary({{"g", transfer->header.guid}});
                        transfer->offset = size;
                    } else {
                        transfer->offset += length;
                        type = FrameType::Chunk;
                        body =
                            Value::dictionary({{"g", transfer->header.guid}, {"d", Value(std::move(piece))}});
                    }
                }
                lock.lock();
                if (transfer->offset >= size) {
                    if (!queue.empty() && queue.front() == transfer)
                        queue.pop_front();
                } else {
                    // Counted before the present frame is written, so the count cannot drop to
                    // zero between two chunks.
                    owe(); // the next chunk
                }
                return true;
            }
        }
        wake.wait(lock);
    }
}

void Channel::State::runWriter() {
    for (;;) {
        FrameType type;
        Value body;
        OutgoingTransferRef abandoned;
        bool have = nextFrame(type, body, abandoned);
        // Called without the mutex. When a Cancel is still to be written `writing` stays set, so a
        // frame the handler sends is queued behind it.
        if (abandoned && handlers.abandoned)
            handlers.abandoned(abandoned->header.guid);
        if (!have) {
            if (abandoned)
                continue; // a small file that could not be read: nothing went out for it
            return;
        }
        Status written = write(type, body);
        {
            std::lock_guard lock(mutex);
            writing = false;
        }
        // nextFrame() can be waiting for `writing` to clear, and new work may have been queued
        // during the write.
        wake.notify_all();
        if (!written.ok()) {
            log(log::Level::Notice, "link write failed: " + written.error().localizedDescription());
            shutdown();
            return;
        }
    }
}

bool Channel::State::idleLocked() const {
    if (writing || !control.empty())
        return false;
    for (const auto &[priority, queue] : transfers)
        if (!queue.empty())
            return false;
    return true;
}

// On true the caller's lock has been released and the frame dealt with, even if the write failed,
// in which case the link is shut down. On false nothing has changed and the caller must queue the
// frame under the same lock.
bool Channel::State::writeInline(std::unique_lock<std::mutex> &lock, FrameType type, const Value &body) {
    // A frame that would wait for nothing goes from the sender's thread, sparing a hand-over.
    if (!idleLocked())
        return false;
    writing = true;
    lock.unlock();
    Status written = write(type, body);
    lock.lock();
    writing = false;
    lock.unlock();
    wake.notify_all();
    if (!written.ok())
        shutdown();
    return true;
}

std::shared_ptr<Channel> Channel::start(xpc::FileDescriptor socket, Config config, Handlers handlers) {
    auto state = std::make_shared<State>();
    state->socket = std::move(socket);
    state->config = std::move(config);
    state->handlers = std::move(handlers);
    state->assembler = std::make_unique<Assembler>(
        state->config.name, state->config.stagingFolder, state->config.maximumResource,
        Assembler::Handlers{state->handlers.payload, state->handlers.refused});
    auto channel = std::make_shared<Channel>(state);
    // The threads hold the State and not the Channel. A running thread therefore does not keep the
    // Channel alive, and its destructor can end them.
    channel->reader_ = std::thread([state] { state->runReader(); });
    channel->writer_ = std::thread([state] { state->runWriter(); });
    return channel;
}

Channel::Channel(std::shared_ptr<State> state) : state_(std::move(state)) {}

Channel::~Channel() {
    // Must come before the joins, as the threads may be blocked in a read, a write or a wait.
    state_->shutdown();
    for (std::thread *t : {&reader_, &writer_}) {
        if (!t->joinable())
            continue;
        // A handler may drop the last reference from one of these threads, and a thread cannot
        // join itself. The detached thread keeps its State through the pointer it captured.
        if (t->get_id() == std::this_thread::get_id())
            t->detach();
        else
            t->join();
    }
}

void Channel::send(FrameType type, Value body) {
    {
        std::unique_lock lock(state_->mutex);
        if (state_->closing)
            return;
        // Counted before the frame can reach the peer. Were it counted afterwards, a quick peer
        // could settle it first, and the late count would stay open.
        state_->owe();
        if (state_->writeInline(lock, type, body))
            return;
        state_->control.push_back(Frame{type, std::move(body)});
    }
    state_->wake.notify_all();
}

void Channel::sendPayload(OutgoingTransferRef transfer) {
    {
        std::unique_lock lock(state_->mutex);
        if (state_->closing)
            return;
        state_->owe(); // its envelope
        // Only bytes already in memory are tried here; a file is left to the writer thread, so the
        // sender does not wait for the disk.
        if (!transfer->file && transfer->header.size <= kInlineLength && !transfer->cancelled) {
            PayloadHeader header = transfer->header;
            header.bytes = transfer->bytes;
            transfer->started = true;
            transfer->offset = transfer->header.size;
            if (state_->writeInline(lock, FrameType::Payload, headerBody(header)))
                return;
            // writeInline() refused without releasing the lock, so the marks are undone before the
            // writer can see them. Otherwise it would take the transfer for one whose envelope had
            // gone.
            transfer->started = false;
            transfer->offset = 0;
        }
        state_->transfers[transfer->header.priority].push_back(std::move(transfer));
    }
    state_->wake.notify_all();
}

void Channel::acceptPayloads() {
    {
        std::lock_guard lock(state_->mutex);
        state_->accepting = true;
    }
    state_->wake.notify_all();
}

void Channel::close() { state_->shutdown(); }

} // namespace tellis::link
