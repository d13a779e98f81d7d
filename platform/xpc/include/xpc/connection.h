// Connections to a named service, and the server's end of each accepted client. Events reach the
// event handler on the target queue, in the order they arrived; nothing is delivered before resume().
//
// Invariants:
// - A reply handler runs exactly once: with the reply, or with Interrupted or Invalid when the
//   connection ends first. There is no default time-out.
// - Invalid is final: after it no event is delivered and every send fails. Interrupted is not: the
//   next send reconnects (which relaunches an on-demand service).
// - A reply claims its request: a second reply to the same request is dropped and logged.
// - A body over the size limit fails the send and leaves the connection as it was.
#pragma once

#include <xpc/event.h>
#include <xpc/message.h>
#include <xpc/peer.h>

#include <dispatch/queue.h>
#include <foundation/clock.h>
#include <foundation/result.h>

#include <memory>
#include <optional>
#include <string>

namespace platform::xpc {

namespace detail {
class ConnectionCore;
}

// 12.108's synchronous sends wait this long unless told otherwise.
inline const Duration kDefaultSyncTimeout = seconds(0x7fffffff);

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // A connection to the service `name`; "privileged" is recorded (one namespace serves both).
    static std::shared_ptr<Connection> create(std::string name, QueueRef targetQueue = nullptr,
                                              bool privileged = false);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    const std::string &name() const;
    bool privileged() const;
    // Server side: the client as identified at accept. Client side: none.
    const std::optional<PeerIdentity> &peer() const;

    void setEventHandler(EventHandler handler);
    void setTargetQueue(QueueRef queue);
    // Raises the body limit of this connection (at most 256 MiB in either direction).
    void setMaximumMessageSize(size_t bytes);

    void resume();
    // Ends the connection for good: pending replies and the event handler get Invalid.
    void cancel();
    bool isValid() const;

    Status send(const Message &message);
    void sendWithReply(const Message &message, QueueRef queue, EventHandler replyHandler);
    // Waits on the clock for the reply, or answers Interrupted, Invalid or TimedOut.
    Event sendWithReplySync(const Message &message, Duration timeout = kDefaultSyncTimeout);
    // Answers a request received on this connection.
    Status reply(const Message &request, const Message &reply);

    explicit Connection(std::shared_ptr<detail::ConnectionCore> core);
    const std::shared_ptr<detail::ConnectionCore> &core() const { return core_; }

private:
    std::shared_ptr<detail::ConnectionCore> core_;
};

using ConnectionRef = std::shared_ptr<Connection>;

} // namespace platform::xpc
