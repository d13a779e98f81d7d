// The service side of one host connection that Brevock handed over: receive one dictionary, send one
// with a time-out, the socket itself (for callers that wait on it), and close.
//
// Invariants: the socket is closed exactly once, by close() or destruction, whichever comes first;
// after close every receive answers kReceiveClosed, every send EBADF and socket() -1.
#pragma once

#include <Brevock/socket_io.h>

#include <xpc/descriptor.h>

#include <foundation/clock.h>
#include <foundation/value.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace Brevock {

// How long a receive waits for the host's frame unless told otherwise.
inline const platform::Duration kDefaultReceiveTimeout = platform::seconds(30);

class BrevockConnection {
public:
    explicit BrevockConnection(platform::xpc::FileDescriptor socket);
    ~BrevockConnection();
    BrevockConnection(const BrevockConnection &) = delete;
    BrevockConnection &operator=(const BrevockConnection &) = delete;

    // One frame's value into `out`; a ReceiveResult.
    int receiveMessage(platform::Value &out, platform::Duration timeout = kDefaultReceiveTimeout);
    // 0, or the errno of the failure; the time-out is in milliseconds on the platform clock.
    int sendMessage(const platform::Value &message, int64_t timeoutMilliseconds);
    // The connection's socket, or -1 (closed, or a test control says there is none).
    int socket() const;
    void close();
    bool isClosed() const;

    // How many connections were closed in this process (read by tests).
    static uint64_t closedCount();

private:
    int fd() const;

    mutable std::mutex mutex_;
    platform::xpc::FileDescriptor socket_;
};

using BrevockConnectionRef = std::shared_ptr<BrevockConnection>;

} // namespace Brevock
