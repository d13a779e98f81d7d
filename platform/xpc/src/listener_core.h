// The state behind a Listener: its listening socket (or its in-process registration), an accept
// thread woken for cancel through an eventfd, and the peer connections it has handed out, kept alive
// until each becomes Invalid.
#pragma once

#include <xpc/in_process.h>
#include <xpc/listener.h>

#include "sender_check.h"
#include "serving_mark.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform::xpc::detail {

class ListenerCore : public std::enable_shared_from_this<ListenerCore> {
public:
    ListenerCore(std::string name, QueueRef queue, ListenerSettings settings = {});
    ~ListenerCore();

    // Binds the name (or registers it in-process); socket given: taken over from the launcher.
    Status start(std::optional<FileDescriptor> inherited);
    const std::string &name() const { return name_; }
    void setEventHandler(std::function<void(const ListenerEvent &)> handler);
    void resume();
    void cancel();

    // A new client on `socket` with an identity already established.
    void adoptClient(FileDescriptor socket, PeerIdentity identity, InProcess::Fault fault,
                     std::optional<SenderCheck> senderCheck = std::nullopt);
    void announce(ListenerError error);

private:
    void acceptLoop();
    void deliverLocked(ListenerEvent event);
    void forget(const Connection *peer);
    // Whether `uid` may have one more connection (false past the per-user cap, logged once per user).
    bool admits(uid_t uid);

    const std::string name_;
    QueueRef queue_;
    const ListenerSettings settings_;
    bool inProcess_ = false;
    // Handed over by the launcher, which keeps watching it for the next launch.
    bool inherited_ = false;
    FileDescriptor socket_;
    ServingMark mark_; // held while socket_ listens
    FileDescriptor wake_;
    std::atomic<bool> cancelled_{false};

    std::mutex mutex_;
    bool resumed_ = false;
    bool acceptStarted_ = false;
    std::function<void(const ListenerEvent &)> handler_;
    std::vector<ListenerEvent> buffered_;
    std::map<const Connection *, ConnectionRef> peers_;
    std::map<const Connection *, uid_t> peerUsers_;
    std::map<uid_t, size_t> connectionsPerUser_;
    std::set<uid_t> refusedUsers_; // logged once each
};

// Listening sockets handed over by the launcher ("XPC_LISTEN_FDS" = "name=fd,..."), taken once each.
std::optional<FileDescriptor> takeInheritedSocket(const std::string &name);

} // namespace platform::xpc::detail
