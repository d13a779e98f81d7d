// Listeners: a service name served on a queue. Each accepted client becomes a peer Connection,
// handed to the event handler with the client's identity; the handler sets its handler and resumes
// it, or cancels it to refuse (the client then sees Invalid). A listener started by xpclaunch takes
// over the socket the launcher already listens on (whose mode the launcher set from the service's
// configuration).
#pragma once

#include <xpc/connection.h>
#include <xpc/event.h>

#include <dispatch/queue.h>
#include <foundation/result.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform::xpc {

enum class ListenerError { RegistrationLost, TerminationImminent };

struct ListenerEvent {
    ConnectionRef connection; // a new client, or null for an error
    std::optional<ListenerError> error;
};

// What a service states about who may reach it.
struct ListenerSettings {
    // The socket file's permission bits, set explicitly whatever the umask: owner and group by
    // default; a service that serves other users says so (0666).
    mode_t socketMode = 0660;
    // Connections one user id may hold at once; past it a new one is refused at accept and logged
    // once for that user (0: no cap).
    size_t maximumConnectionsPerUser = 256;
};

namespace detail {
class ListenerCore;
}

class Listener {
public:
    // Fails with kXPCErrorInvalidName for an invalid name and kXPCErrorNameInUse when a live listener
    // holds it.
    static Result<std::shared_ptr<Listener>> create(std::string name, QueueRef queue = nullptr,
                                                    ListenerSettings settings = {});
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    const std::string &name() const;
    void setEventHandler(std::function<void(const ListenerEvent &)> handler);
    void resume();
    void cancel();

    explicit Listener(std::shared_ptr<detail::ListenerCore> core);
    const std::shared_ptr<detail::ListenerCore> &core() const { return core_; }

private:
    std::shared_ptr<detail::ListenerCore> core_;
};

using ListenerRef = std::shared_ptr<Listener>;

} // namespace platform::xpc
