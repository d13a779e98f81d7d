// A transport of property-list dictionaries by service name: a server that answers each request
// dictionary, and a client that opens, sends, receives with a time-out on the clock, and closes.
#pragma once

#include <xpc/connection.h>
#include <xpc/listener.h>
#include <xpc/peer.h>

#include <foundation/clock.h>
#include <foundation/result.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::xpc {

class PlistServer {
public:
    // The handler answers a request with a dictionary to send back, or none.
    using Handler = std::function<std::optional<Value>(const Value &request, const PeerIdentity &peer)>;
    static Result<std::unique_ptr<PlistServer>> start(std::string name, QueueRef queue, Handler handler);
    ~PlistServer();

    struct State;

private:
    explicit PlistServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

class PlistClient {
public:
    static Result<std::unique_ptr<PlistClient>> open(std::string name);
    ~PlistClient();

    Status send(const Value &dictionary);
    // The next dictionary from the server; kXPCErrorTimedOut after `timeout`, kXPCErrorConnectionInvalid
    // or kXPCErrorConnectionInterrupted when the connection ended.
    Result<Value> receive(Duration timeout = kDefaultSyncTimeout);
    void close();

    struct State;

private:
    explicit PlistClient(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

} // namespace platform::xpc
