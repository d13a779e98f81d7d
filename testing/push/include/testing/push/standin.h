// PushStandin: the push daemon for tests, demos and benchmarks. It connects to a push connection's
// port (which starts the program serving it, when a launcher holds the port), delivers the public
// token at once, later on the platform clock or never, per-topic tokens and messages of any topic and
// payload (one at a time, or in bursts from several threads), and records what the connection tells
// it: the enabled topics and the token requests, in the process and as JSON lines in
// "/var/db/push/<port>.jsonl".
//
// Invariants:
// - It speaks the push connection's wire format (see push/delivery.h) with a codec of its own.
// - When the connection is interrupted (its program ended), the enabled topics are forgotten; the
//   next delivery reconnects, and the public token (when it is due at once) goes first, as a daemon
//   gives it to every new connection.
// - Waits are on the platform clock; every told message is recorded before a waiter wakes.
// - Safe to use from any thread.
#pragma once

#include <foundation/clock.h>
#include <foundation/result.h>
#include <foundation/value.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_push {

inline constexpr const char *kAgentPushPort = "com.corvane.Hallowick.Push";
// What a daemon holds so that a push connection takes its deliveries.
inline constexpr const char *kPushDaemonEntitlement = "com.corvane.push.daemon";
inline constexpr const char *kRecordFolder = "/var/db/push";

enum class PublicTokenTiming { AtOnce, Later, Never };

struct TokenRequest {
    std::string environment;
    std::string topic;
    std::optional<std::string> identifier;
    bool operator==(const TokenRequest &) const = default;
};

class PushStandin {
public:
    struct Options {
        std::string port = kAgentPushPort;
        PublicTokenTiming publicToken = PublicTokenTiming::AtOnce;
        platform::Duration tokenDelay = platform::seconds(1); // for Later
        platform::Data token = defaultToken();
    };
    // 32 bytes, 0x00 to 0x1f.
    static platform::Data defaultToken();

    // Connects to the port; fails when nothing serves it.
    static platform::Result<std::unique_ptr<PushStandin>> connect(Options options);
    ~PushStandin();
    PushStandin(const PushStandin &) = delete;
    PushStandin &operator=(const PushStandin &) = delete;

    // ---- Deliveries ----
    platform::Status deliverPublicToken();
    platform::Status deliverToken(const std::string &topic, const std::optional<std::string> &identifier,
                                  const platform::Data &token);
    platform::Status deliverMessage(const std::string &topic,
                                    const platform::Value &payload = platform::Value::dictionary());
    // `count` messages sent from `threads` threads at once; answers how many were sent.
    size_t deliverBurst(const std::string &topic, size_t count, size_t threads,
                        const platform::Value &payload = platform::Value::dictionary());
    // Waits until the connection has taken in everything sent before; false when it ended first
    // (or the time ran out).
    bool flush(platform::Duration timeout = platform::seconds(30));

    // ---- What the connection told ----
    // The latest enabled topics since the last (re)connection; none before any.
    std::optional<std::vector<std::string>> enabledTopics() const;
    std::vector<TokenRequest> tokenRequests() const;
    // Every told message in order, as received.
    std::vector<platform::Value> told() const;
    // Waits (on the clock) until enabled topics are known, reconnecting first (with the token) after
    // an interruption; false when the time ran out.
    bool waitForEnabledTopics(platform::Duration timeout = platform::seconds(30));
    bool waitForTokenRequests(size_t count, platform::Duration timeout = platform::seconds(30));
    // How many times the connection was interrupted, and a wait (on the clock) for that many.
    size_t interruptions() const;
    bool waitForInterruptions(size_t count, platform::Duration timeout = platform::seconds(30));

    struct State;

private:
    explicit PushStandin(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

} // namespace testing_push
