// The state behind a Connection: one socket at a time (replaced on reconnect, tagged by generation so
// a late end of an old socket is ignored), read when the event thread finds it readable, pending
// replies by id.
//
// Invariants:
// - Every event and reply is queued while holding `mutex_`, so the order in which the handler sees
//   events is the order the state changed; no user handler ever runs under the lock.
// - A pending reply leaves `pending_` exactly once: by its reply, by the end of the socket, or by a
//   sync wait that timed out (which then never calls it).
// - Once `state_` is Invalid it stays so and the event handler has been released.
// - One thread at a time reads a socket: whoever holds `readMutex_`, a read job started by the
//   socket's readiness on the event thread or a synchronous caller reading its own reply, so frames
//   are handled in the order they came. No thread waits on an idle connection.
#pragma once

#include <xpc/connection.h>
#include <xpc/frame.h>
#include <xpc/in_process.h>

#include "sender_check.h"

#include <dispatch/queue.h>
#include <foundation/clock.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::xpc::detail {

struct Frame;
class SocketWatch;

class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
public:
    enum class Side { Client, Peer };

    ConnectionCore(std::string name, Side side, bool privileged);
    ~ConnectionCore();

    // Peer side: takes an accepted socket and the identity found for it, and starts reading. With a
    // sender check, a frame that fails it ends the connection as Invalid, logged.
    void adopt(FileDescriptor socket, PeerIdentity identity, InProcess::Fault fault,
               std::optional<SenderCheck> senderCheck = std::nullopt);
    // Called once the connection has become Invalid (the listener forgets its peer).
    void setFinishedHook(std::function<void()> hook);

    const std::string &name() const { return name_; }
    bool privileged() const { return privileged_; }
    const std::optional<PeerIdentity> &peer() const { return peer_; }

    void setEventHandler(EventHandler handler);
    void setTargetQueue(QueueRef queue);
    void setMaximumMessageSize(size_t bytes);
    void resume();
    // Ends the connection. `tellPeer`: a server's end says goodbye first, so the client sees Invalid
    // rather than Interrupted (an end merely dropped reads as a server gone away).
    void cancel(bool tellPeer = true);
    bool isValid() const;

    Status send(const Message &message);
    // A reply handler owns its event, so a large reply is moved to its waiter rather than copied.
    using ReplyHandler = std::function<void(Event &&)>;
    // Queues the request; the handler runs on `queue`, or inline on the delivering thread without one.
    // Answers the request id, or none when the handler has already been given an error.
    std::optional<uint64_t> sendRequest(const Message &message, QueueRef queue, ReplyHandler handler);
    bool forgetPending(uint64_t id);
    // Reads and handles frames on the calling thread until `done()` holds, the socket ends or the
    // real-time `deadline` passes, provided no other thread is reading; false when `done()` did not
    // come to hold (another reader was busy, no socket, or the deadline passed). Saves a synchronous
    // caller the hand-off from the reader thread.
    bool readUntil(const std::function<bool()> &done, MonotonicTime deadline);
    Status reply(const Message &request, const Message &reply);
    // Delivers an error event without changing state (termination imminent).
    void announce(ConnectionError error);

private:
    enum class State { Idle, Connected, Invalid };
    // readUntil's reading, with the read token held and the watch disarmed.
    bool readOwnReply(const std::function<bool()> &done, MonotonicTime deadline,
                      const std::shared_ptr<FileDescriptor> &socket, uint64_t generation);

    struct Pending {
        QueueRef queue;
        ReplyHandler handler;
        std::unique_ptr<Clock::Hold> hold;
    };

    Result<std::shared_ptr<FileDescriptor>> connectedSocketLocked();
    // Watches `socket_` (a new generation) on the dispatch event thread: a readable socket gets a
    // read job on a global queue, so no connection holds a thread of its own while it is idle.
    void startReaderLocked(uint64_t generation);
    // The read job: reads and handles frames while they come, then re-arms the watch. Whoever holds
    // `readMutex_` re-arms the watch it reads after letting it go, so a job that finds it taken by a
    // reader of its own socket simply ends; one that finds a reader of an earlier socket (ending
    // after a reconnect, never to re-arm this watch) waits for it instead.
    void serveReadable(const std::shared_ptr<FileDescriptor> &socket,
                       const std::shared_ptr<SocketWatch> &watch, uint64_t generation);
    // A message whose handler the socket's reader runs itself, on the turn it took on the idle
    // target queue: the hand-off to a worker and its wake-up would cost more than most handlers.
    struct InPlace {
        Queue::Turn turn;
        EventHandler handler;
        Event event;
    };
    // Reads and handles one frame (holding `readMutex_`); false once the socket has ended. With
    // `inPlace` (the reader thread), a message may be left there for the caller to run.
    bool readOne(const std::shared_ptr<FileDescriptor> &socket, uint64_t generation,
                 std::optional<InPlace> *inPlace = nullptr);
    // Handles one frame; false ends the socket as Invalid.
    bool handleFrame(Frame &frame, const std::shared_ptr<FileDescriptor> &socket, uint64_t generation,
                     std::optional<InPlace> *inPlace);
    // Runs a message's handler on the reader thread. Should the handler wait on anything, a new
    // reader takes the socket over first (the handler may be waiting for a frame of this very
    // socket); then this thread stops reading once the handler returns, answering false.
    bool runInPlace(InPlace &run, const std::shared_ptr<SocketWatch> &watch);
    // Makes sure a spare of the last large value's size is ready. Called before waiting for a frame.
    void prepareSpareHeld();
    void socketEnded(uint64_t generation, ConnectionError error);
    void deliverLocked(Event event);
    void completeLocked(Pending pending, Event event);
    void endSocketLocked(ConnectionError error);
    void finishLocked();
    Status writeFrame(const std::shared_ptr<FileDescriptor> &socket, const FrameHeader &header,
                      const plist::GatheredBinary &body, const std::vector<SharedDescriptor> &descriptors);

    const std::string name_;
    const Side side_;
    const bool privileged_;
    std::optional<PeerIdentity> peer_;
    std::optional<SenderCheck> senderCheck_; // set before the first read, then only read
    std::atomic<size_t> maximumBody_;
    InProcess::Fault fault_ = InProcess::Fault::None;

    mutable std::mutex mutex_;
    std::mutex writeMutex_;
    std::mutex readMutex_;
    // The watch whose socket the holder of `readMutex_` reads (null while nobody reads).
    std::atomic<const SocketWatch *> readingWatch_{nullptr};
    Data readBuffer_; // the last body read, kept for the next (guarded by readMutex_)
    // Zeroed ahead, while nothing is being read, for the next large data value: a connection that
    // receives one tends to receive more of that size.
    std::mutex spareMutex_;
    Data spareHeld_;
    std::atomic<size_t> lastHeld_{0};
    State state_ = State::Idle;
    bool resumed_ = false;
    std::shared_ptr<FileDescriptor> socket_;
    std::shared_ptr<SocketWatch> watch_; // socket_'s readiness on the event thread
    uint64_t generation_ = 0;
    QueueRef target_;
    EventHandler handler_;
    std::vector<Event> buffered_;
    std::map<uint64_t, Pending> pending_;
    uint64_t nextId_ = 1;
    std::function<void()> finishedHook_;
};

} // namespace platform::xpc::detail
