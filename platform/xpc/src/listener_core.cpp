// Listener state, the accept thread, and the hand-over of sockets from the launcher.
#include "listener_core.h"

#include "connection_core.h"
#include "log.h"
#include "registry.h"
#include "socket.h"

#include <xpc/names.h>
#include <xpc/service.h>

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace platform::xpc::detail {

namespace {

Error xpcError(int64_t code, std::string text) { return Error::make(kXPCErrorDomain, code, std::move(text)); }

// Guards the table of sockets handed over by the launcher, along with its parsed flag.
std::mutex gInheritedMutex;
bool gInheritedParsed = false;
std::map<std::string, int> gInherited;

// Reads the variable once per process; the caller holds gInheritedMutex. Given valid names a, b
// and c, "a=5,b=1,c" yields only a with descriptor 5: b would name a standard stream, and c has no
// equals sign. A number that does not parse becomes 0 and falls to the same test. If a name is
// repeated, its last usable entry wins.
void parseInheritedLocked() {
    if (gInheritedParsed)
        return;
    // Set before the variable is looked at, so that entries already taken cannot come back through
    // a second parse.
    gInheritedParsed = true;
    const char *list = std::getenv("XPC_LISTEN_FDS");
    if (!list)
        return;
    std::string text(list);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        std::string item = text.substr(start, end - start);
        size_t eq = item.find('=');
        if (eq != std::string::npos && isValidServiceName(item.substr(0, eq))) {
            int fd = std::atoi(item.c_str() + eq + 1);
            if (fd > 2)
                gInherited[item.substr(0, eq)] = fd;
        }
        start = end + 1;
    }
}

} // namespace

// Ownership of the descriptor moves to the caller. The entry is erased, so a second request for
// the same name finds nothing and the descriptor never gets two owners.
std::optional<FileDescriptor> takeInheritedSocket(const std::string &name) {
    std::lock_guard lock(gInheritedMutex);
    parseInheritedLocked();
    auto it = gInherited.find(name);
    if (it == gInherited.end())
        return std::nullopt;
    FileDescriptor fd(it->second);
    gInherited.erase(it);
    return fd;
}

ListenerCore::ListenerCore(std::string name, QueueRef queue, ListenerSettings settings)
    : name_(std::move(name)), queue_(std::move(queue)), settings_(settings) {
    if (!queue_)
        queue_ = Queue::serial("xpc.listener." + name_);
}

// Peers still listed here never went through forget, so their share of the service's client count
// is given back in one go.
ListenerCore::~ListenerCore() {
    if (!peers_.empty())
        Service::clientCountChanged(-static_cast<int>(peers_.size()));
    if (inProcess_)
        unregisterInProcessListener(name_, this);
}

// In-process mode returns early with a registration only: no socket, no mark, no wake descriptor.
// Otherwise the socket is taken over or bound, then the name is marked, then the wake descriptor
// is made. Needs a shared_ptr owner, since the registration takes shared_from_this.
Status ListenerCore::start(std::optional<FileDescriptor> inherited) {
    if (!isValidServiceName(name_))
        return xpcError(kXPCErrorInvalidName, "invalid service name");
    if (InProcess::enabled()) {
        if (InProcess::fault(name_) == InProcess::Fault::FailRegistration)
            return xpcError(kXPCErrorNameInUse, "registration failed: " + name_);
        if (!registerInProcessListener(name_, shared_from_this()))
            return xpcError(kXPCErrorNameInUse, "service name in use: " + name_);
        inProcess_ = true;
        return {};
    }
    if (inherited) {
        socket_ = std::move(*inherited);
        inherited_ = true;
    } else {
        PLATFORM_TRY_ASSIGN(socket_, listenOn(name_, settings_.socketMode));
    }
    // Failing to take the mark is logged but does not stop the listener.
    auto mark = ServingMark::take(name_);
    if (mark.ok())
        mark_ = std::move(mark).value();
    else
        logError(name_ + ": cannot mark the name as served: " + mark.error().localizedDescription());
    int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0)
        return Error::posix(errno, "eventfd");
    wake_.reset(wake);
    return {};
}

void ListenerCore::setEventHandler(std::function<void(const ListenerEvent &)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

// The caller holds mutex_. Before resume, events are stored in order; afterwards each is queued
// with a copy of the handler as it is now, so replacing the handler does not affect events already
// queued.
void ListenerCore::deliverLocked(ListenerEvent event) {
    if (!resumed_) {
        buffered_.push_back(std::move(event));
        return;
    }
    queue_->async([handler = handler_, event = std::move(event)] {
        if (handler)
            handler(event);
    });
}

void ListenerCore::resume() {
    std::lock_guard lock(mutex_);
    if (resumed_ || cancelled_)
        return;
    // Set before the loop below, or deliverLocked would append the events to the very buffer being
    // walked.
    resumed_ = true;
    for (auto &event : buffered_)
        deliverLocked(std::move(event));
    buffered_.clear();
    if (!inProcess_ && socket_.valid()) {
        acceptStarted_ = true;
        // The thread holds a strong reference, so the core lives until acceptLoop ends; a running
        // listener has to be cancelled to be released.
        std::thread([self = shared_from_this()] { self->acceptLoop(); }).detach();
    }
}

void ListenerCore::cancel() {
    // The exchange lets only the first call through. The flag is up before the wake is written, so
    // the accept thread finds it set when poll returns.
    if (cancelled_.exchange(true))
        return;
    if (inProcess_)
        unregisterInProcessListener(name_, this);
    std::lock_guard lock(mutex_);
    // Events queued from now on carry an empty handler and are dropped; those already queued hold
    // their own copy.
    handler_ = nullptr;
    // Not served from here on, even before the accept thread has seen the cancel.
    mark_.release();
    if (acceptStarted_) {
        // The accept thread closes the socket when it sees the wake, which may be later than a new
        // listener of this name asks whether anyone still accepts here: a socket of our own is shut
        // down now, so connects are refused at once and the name is free for it. A socket the
        // launcher handed over stays open: the launcher watches it for the next launch.
        if (!inherited_)
            (void)::shutdown(socket_.get(), SHUT_RDWR);
        // An eventfd takes writes of eight bytes, hence the 64-bit value.
        uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof(one));
    } else {
        // No accept thread was started, so nobody else would close the socket.
        socket_.reset();
    }
}

// Waits on the listening socket and the wake descriptor together without a timeout. Each client is
// identified and checked against the per-user cap before it is adopted; on any earlier exit
// `accepted` closes the connection.
void ListenerCore::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        // Tested before the socket's own events: the shutdown in cancel can raise POLLHUP, which
        // would otherwise be announced as a lost registration.
        if (cancelled_)
            break;
        if (n < 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            logError(name_ + ": listening socket failed; registration lost");
            announce(ListenerError::RegistrationLost);
            break;
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        int client = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        FileDescriptor accepted(client);
        // Asked before the identity is taken: every frame from here on carries its sender.
        if (!passCredentials(client).ok()) {
            logError(name_ + ": cannot ask for the senders of a client's frames; client refused");
            continue;
        }
        auto identity = PeerIdentity::fromSocket(client);
        auto check = identity.ok() ? SenderCheck::forPeer(*identity) : Result<SenderCheck>(identity.error());
        if (!check.ok()) {
            logInfo(name_ + ": client left before it could be identified");
            continue;
        }
        if (!admits(identity->uid))
            continue; // closed unanswered
        adoptClient(std::move(accepted), std::move(identity).value(), InProcess::Fault::None,
                    std::move(check).value());
    }
    // Closing here, not at destruction, so nobody queues up on a listener that no longer accepts.
    std::lock_guard lock(mutex_);
    socket_.reset();
    mark_.release();
}

// Sets up the connection for a client, records it, and hands it to the event handler. Each peer
// has its own serial queue aimed at the listener's queue.
void ListenerCore::adoptClient(FileDescriptor socket, PeerIdentity identity, InProcess::Fault fault,
                               std::optional<SenderCheck> senderCheck) {
    auto core = std::make_shared<ConnectionCore>(name_, ConnectionCore::Side::Peer, false);
    auto connection = std::make_shared<Connection>(core);
    core->setTargetQueue(Queue::serial("xpc.peer." + name_, queue_));
    trackConnection(core);
    {
        // Recorded before adopt, as is the finished hook below, so that a connection which ends at
        // once is still found and uncounted by forget.
        std::lock_guard lock(mutex_);
        peers_[connection.get()] = connection;
        peerUsers_[connection.get()] = identity.uid;
        ++connectionsPerUser_[identity.uid];
    }
    Service::clientCountChanged(1);
    // The weak reference keeps a peer from holding its listener alive. The raw pointer serves only
    // as a map key and is not followed.
    core->setFinishedHook([weak = weak_from_this(), raw = connection.get()] {
        if (auto self = weak.lock())
            self->forget(raw);
    });
    core->adopt(std::move(socket), std::move(identity), fault, std::move(senderCheck));
    // A cancel may have come while the client was being set up; the connection is then ended and
    // not announced.
    if (cancelled_) {
        connection->cancel();
        return;
    }
    std::lock_guard lock(mutex_);
    deliverLocked(ListenerEvent{connection, std::nullopt});
}

// Drops a finished peer and its share of the counts. The client count falls only if the peer is
// still listed, so a repeated call changes nothing.
void ListenerCore::forget(const Connection *peer) {
    ConnectionRef released;
    std::lock_guard lock(mutex_);
    auto it = peers_.find(peer);
    if (it != peers_.end()) {
        released = std::move(it->second);
        peers_.erase(it);
        Service::clientCountChanged(-1);
    }
    if (auto user = peerUsers_.find(peer); user != peerUsers_.end()) {
        // Users at zero are removed, so the map holds only users with open connections.
        if (--connectionsPerUser_[user->second] == 0)
            connectionsPerUser_.erase(user->second);
        peerUsers_.erase(user);
    }
    // `released` dies after the lock: its destructor may take the connection's own lock.
    (void)released;
}

// A cap of 0 means no limit. With a cap of 2, a user holding one connection gets another (1 < 2),
// and one holding two is refused.
bool ListenerCore::admits(uid_t uid) {
    std::lock_guard lock(mutex_);
    const size_t cap = settings_.maximumConnectionsPerUser;
    auto it = connectionsPerUser_.find(uid);
    if (cap == 0 || it == connectionsPerUser_.end() || it->second < cap)
        return true;
    if (refusedUsers_.insert(uid).second)
        logError(name_ + ": uid " + std::to_string(uid) + " holds " + std::to_string(cap) +
                 " connections, the most allowed; refusing more from it");
    return false;
}

// Silent after a cancel, as the end of the listener is then expected.
void ListenerCore::announce(ListenerError error) {
    std::lock_guard lock(mutex_);
    if (!cancelled_)
        deliverLocked(ListenerEvent{nullptr, error});
}

} // namespace platform::xpc::detail
