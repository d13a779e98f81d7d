// The messaging centre: a named centre through which one process asks another for a reply by
// message name (the maps application's "com.corvane.Maps.IPC"), and the server side that answers
// with handlers by message name. Centres are services of platform/xpc under the centre's name.
//
// Invariants:
// - doesServerExist() asks the xpc probe: true while a running process serves the centre. It never
//   connects, so it never starts an on-demand server.
// - sendMessageAndReceiveReplyName blocks the caller until the reply comes or the caller's time-out
//   (default 30 s of platform time) passes; no server, a refused connection, a server that goes,
//   a time-out, a message no handler takes or a reply that is no dictionary all answer none. A late
//   reply is dropped.
// - A handler gets the user info as sent (null when none was) and answers a reply dictionary or
//   none; none sends no reply at all, so the client waits out its time-out (a silent server). A
//   reply that cannot be sent (it holds a null) reaches the client as none. Handlers run on the
//   server's queue, one message of a client at a time.
// - Message names are texts of 1 to 256 bytes; a request without one is logged and answered empty.
#pragma once

#include <dispatch/queue.h>
#include <foundation/clock.h>
#include <foundation/result.h>
#include <foundation/value.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform::xpc {
class Listener;
}

namespace Helmkit {

inline const platform::Duration kDefaultReplyTimeout = platform::seconds(30);
inline constexpr size_t kMaximumMessageNameLength = 256;

class MessagingCenter : public std::enable_shared_from_this<MessagingCenter> {
public:
    using Handler = std::function<std::optional<platform::Value>(const std::string &message,
                                                                 const platform::Value &userInfo)>;

    // The centre of that name (one object per name in a process).
    static std::shared_ptr<MessagingCenter> centerNamed(std::string_view name);
    ~MessagingCenter();
    MessagingCenter(const MessagingCenter &) = delete;
    MessagingCenter &operator=(const MessagingCenter &) = delete;

    const std::string &name() const { return name_; }

    // ---- Client ----
    bool doesServerExist() const;
    std::optional<platform::Value>
    sendMessageAndReceiveReplyName(std::string_view message, const platform::Value &userInfo = {},
                                   platform::Duration timeout = kDefaultReplyTimeout);

    // ---- Server ----
    // Replaces the handler of that message name; none removes it.
    void registerForMessageName(std::string message, Handler handler);
    // Serves the centre, handlers running on `queue` (a serial queue of its own when none); a centre
    // already served by this object stays as it is. Fails when another listener holds the name.
    platform::Status runServer(platform::QueueRef queue = nullptr);
    void stopServer();

    explicit MessagingCenter(std::string name);

private:
    std::optional<platform::Value> handle(const platform::Value &request);

    const std::string name_;
    std::mutex serverMutex_; // one start or stop at a time
    std::mutex mutex_;
    std::map<std::string, Handler, std::less<>> handlers_;
    std::shared_ptr<platform::xpc::Listener> listener_;
};

} // namespace Helmkit
