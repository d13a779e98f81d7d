// The notification broker that xpclaunch hosts: one registry for every process under the device root,
// served on kNotificationBrokerName. A client that goes away loses its registrations; one that makes
// a registration again (as clients do with a broker that replaced the one they knew) replaces it.
#pragma once

#include <xpc/listener.h>

#include <foundation/result.h>

#include <functional>
#include <memory>
#include <string>

namespace platform::xpc {

class NotificationBroker {
public:
    // Called for every system-wide post and distributed post (the launcher's event streams).
    using PostObserver = std::function<void(bool distributed, const std::string &name)>;

    static Result<std::unique_ptr<NotificationBroker>> start(PostObserver observer = nullptr);
    ~NotificationBroker();

    struct State;

private:
    explicit NotificationBroker(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

} // namespace platform::xpc
