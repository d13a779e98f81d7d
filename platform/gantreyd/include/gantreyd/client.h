// The process's one connection to gantreyd, shared by the libraries that speak to it (the
// home-screen and app-lifecycle services, the application registry's workspace).
//
// Invariants:
// - A call ends exactly once: with gantreyd's reply, or with none when gantreyd cannot be reached
//   or goes away first (a call never waits on a daemon that is gone).
// - Kept requests (a check-in, a subscription) are sent again, in the order they were kept, each
//   time the connection comes back after gantreyd went away, before anything else is sent on it.
// - Events go to every event handler on the client's own serial queue, in the order they came.
#pragma once

#include <gantreyd/requests.h>

#include <dispatch/queue.h>
#include <foundation/clock.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace gantreyd {

class Client {
public:
    using EventHandler = std::function<void(const platform::Value &event)>;
    using ReplyHandler = std::function<void(std::optional<platform::Value> reply)>;

    static Client &shared();

    // `timedOut` (optional) tells a wait that ran out from a daemon that is gone.
    std::optional<platform::Value>
    call(const Request &request, platform::Duration timeout = platform::kForever, bool *timedOut = nullptr);
    // The handler runs on `queue` (the client's queue when null).
    void callAsync(const Request &request, platform::QueueRef queue, ReplyHandler handler);

    // Sends the request now (answering its first reply) and again after every return of gantreyd.
    std::pair<uint64_t, std::optional<platform::Value>> keep(const Request &request);
    void drop(uint64_t kept);

    uint64_t addEventHandler(EventHandler handler);
    void removeEventHandler(uint64_t id);

    // Ends the connection; the next call connects again, kept requests first.
    void reconnect();
    // Ends the connection and forgets kept requests and handlers (tests, between servers).
    void reset();

    struct State;

private:
    Client();
    std::shared_ptr<State> state_;
};

} // namespace gantreyd
