// A connection to the push service for one environment, reached by the push daemon on a named port.
// The connection listens on the port; the daemon connects, delivers the public token, per-topic
// tokens and incoming messages, and is told the enabled topics and token requests on the same
// connection. Delegate calls run on the queue the connection was made with.
//
// Invariants:
// - Deliveries are taken only from a peer that holds kPushDaemonEntitlement; any other peer is
//   refused at accept (it sees invalid), with one log line naming its pid and executable.
// - Only messages of an enabled topic reach the delegate; others are counted and dropped with a log
//   line, as are deliveries that do not decode.
// - The enabled topics and every token request reach each daemon connected now or later; a request
//   made while no daemon is connected waits for the next one.
#pragma once

#include <push/delivery.h>

#include <dispatch/queue.h>
#include <foundation/result.h>
#include <foundation/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::push {

inline constexpr const char *kEnvironmentProduction = "production";
inline constexpr const char *kEnvironmentDevelopment = "development";
// What a peer must hold (as boolean true) for its deliveries to be taken.
inline constexpr const char *kPushDaemonEntitlement = "com.corvane.push.daemon";

class Connection;

class ConnectionDelegate {
public:
    virtual ~ConnectionDelegate() = default;
    virtual void connectionDidReceivePublicToken(Connection &connection, const Data &publicToken);
    virtual void connectionDidReceiveToken(Connection &connection, const Data &token,
                                           const std::string &topic,
                                           const std::optional<std::string> &identifier);
    virtual void connectionDidReceiveIncomingMessage(Connection &connection, const IncomingMessage &message);
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // Listens on `port`; fails as the messaging layer's Listener::create does (an invalid name, or a
    // name another live listener holds).
    static Result<std::shared_ptr<Connection>> create(std::string environment, std::string port,
                                                      QueueRef delegateQueue);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    const std::string &environment() const;
    const std::string &port() const;

    // Held weakly, as delegates are.
    void setDelegate(std::weak_ptr<ConnectionDelegate> delegate);
    void setEnabledTopics(std::vector<std::string> topics);
    std::vector<std::string> enabledTopics() const;
    // `identifier` none: a request without one.
    void requestTokenForTopic(const std::string &topic, const std::optional<std::string> &identifier);

    // The public token delivered last, if any.
    std::optional<Data> publicToken() const;
    // Messages of topics that were not enabled, and deliveries that did not decode.
    uint64_t droppedMessageCount() const;
    // Daemons connected now.
    size_t daemonCount() const;

    // Stops listening and lets every daemon go.
    void invalidate();

    struct State;
    explicit Connection(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> state_;
};

using ConnectionRef = std::shared_ptr<Connection>;

} // namespace platform::push
