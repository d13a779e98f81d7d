// gantreyd's core: what crosses processes or waits for the home screen and the app-lifecycle
// service: alerts and their answers, application-state events for subscribers, launches through
// the one launcher, check-ins and pids, process assertions, denials and counts. The daemon serves
// it under xpclaunch; tests may serve it in their own process.
//
// Invariants:
// - Every request is decoded and bounded before it is acted on; a bad one is logged and answered
//   with an error (EINVAL), never acted on in part. Control requests from a client without the
//   control entitlement are refused (EPERM) and logged.
// - A waited alert ends answered, cancelled (response 3: by its owner, its time-out or the lock),
//   or with the daemon; a client that goes away takes its alerts, assertions and check-in along.
// - A launch answers exactly once: 0 or an error number (ENOENT without an installed record,
//   EPERM when denied, ESRCH when the launch service cannot be reached, ETIMEDOUT after 30 s).
#pragma once

#include <gantreyd/protocol.h>

#include <foundation/clock.h>
#include <foundation/result.h>

#include <memory>
#include <string>

namespace gantreyd {

// How long a launch waits for the application to answer its launch service.
inline const platform::Duration kLaunchTimeout = platform::seconds(30);

class Server {
public:
    static platform::Result<std::unique_ptr<Server>> start(std::string name = kServiceName);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    struct State;

private:
    explicit Server(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

} // namespace gantreyd
