// The messaging foundation's XPC server by name: a listener on a queue whose every accepted peer
// (once the server's own check lets it in) delivers its events to one peer-event handler, and whose
// loss of registration (its auth port) calls the auth-port handler.
//
// Invariants: a peer the check refuses is cancelled before any of its messages is handled; every
// handler runs on the server's queue.
#pragma once

#include <xpc/connection.h>
#include <xpc/listener.h>
#include <xpc/message.h>

#include <dispatch/queue.h>
#include <foundation/result.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zqk {

class ZQKXPCServer {
public:
    struct Handlers {
        // Whether a new peer may stay (none: every peer).
        std::function<bool(const platform::xpc::ConnectionRef &)> acceptPeer;
        std::function<void(const platform::xpc::ConnectionRef &, const platform::xpc::Event &)> peerEvent;
        std::function<void()> authPortDied;
    };

    static platform::Result<std::shared_ptr<ZQKXPCServer>> create(std::string name, platform::QueueRef queue,
                                                                  Handlers handlers);
    void resume();
    void cancel();
    const std::string &name() const;

private:
    explicit ZQKXPCServer(platform::xpc::ListenerRef listener) : listener_(std::move(listener)) {}
    platform::xpc::ListenerRef listener_;
};

// Typed inserts that leave a key out when the value is absent.
void setIfPresent(platform::xpc::Message &message, const std::string &key,
                  const std::optional<std::string> &text);
void setIfPresent(platform::xpc::Message &message, const std::string &key,
                  const std::optional<platform::Data> &data);

} // namespace zqk
