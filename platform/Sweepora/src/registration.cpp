// The service side: one listener per registered name, requests answered on a concurrent queue.
#include <Sweepora/Sweepora.h>

#include <xpc/frame.h>
#include <xpc/listener.h>

#include <dispatch/queue.h>
#include <foundation/files.h>
#include <foundation/plist.h>

#include <cerrno>
#include <map>
#include <mutex>

using namespace platform;
using namespace platform::xpc;

namespace {

// The callbacks of one name with the queue and listener that serve them. It owns its listener, so
// the listener's handler refers back to it weakly; a strong reference would make a cycle that
// frees neither.
struct Registration {
    SweeporaPurgeableCallback purgeable;
    SweeporaPurgeCallback purge;
    SweeporaCancelCallback cancel;
    QueueRef callbacks;
    ListenerRef listener;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Registration>> byName;
};

Registry &registry() {
    static auto *r = new Registry; // callbacks may still be answered while the process exits
    return *r;
}

// Picks the callback by the request's operation and puts its byte count in the reply. A missing
// urgency counts as 0, and a purge without an integer amount falls through to the error reply. A
// cancel sends back an empty reply.
Message answer(const Registration &r, const Message &request) {
    Message reply;
    const std::string *op = request.string(Sweepora::kOperationKey);
    const auto urgency = static_cast<int32_t>(request.int64(Sweepora::kUrgencyKey).value_or(0));
    if (op && *op == Sweepora::kPurgeableOperation)
        reply.setInt64(Sweepora::kBytesKey, r.purgeable(urgency));
    else if (op && *op == Sweepora::kPurgeOperation && request.int64(Sweepora::kAmountKey))
        reply.setInt64(Sweepora::kBytesKey, r.purge(*request.int64(Sweepora::kAmountKey), urgency));
    else if (op && *op == Sweepora::kCancelOperation)
        r.cancel();
    else
        reply.setString(Sweepora::kErrorKey, "unknown request");
    return reply;
}

void serve(const std::shared_ptr<Registration> &r, const ConnectionRef &peer) {
    std::weak_ptr<Connection> weak = peer;
    // The connection keeps this handler, so the handler holds the connection weakly and the
    // registration strongly.
    peer->setEventHandler([r, weak](const Event &event) {
        const Message *request = event.message();
        // A message that wants no reply is dropped here, before a callback runs.
        if (!request || !request->wantsReply())
            return;
        // Off the connection's queue, so that a cancel is answered while a purge still runs.
        r->callbacks->async([r, weak, request = *request] {
            // The queue is concurrent, so callbacks can overlap and must do their own locking.
            // When the client has gone meanwhile, the work is done but its reply is dropped.
            Message reply = answer(*r, request);
            if (auto client = weak.lock())
                (void)client->reply(request, reply);
        });
    });
    peer->resume();
}

} // namespace

namespace Sweepora {

std::string serviceName(const std::string &name) { return kSweeporaServicePrefix + name; }

} // namespace Sweepora

int SweeporaRegisterCallbacks(const std::string &name, SweeporaPurgeableCallback purgeable,
                              SweeporaPurgeCallback purge, SweeporaCancelCallback cancel, int reserved) {
    if (name.empty() || !purgeable || !purge || !cancel || reserved != 0)
        return EINVAL;
    Registry &reg = registry();
    // Held until the name is stored, so two threads registering one name cannot both find it free.
    std::lock_guard lock(reg.mutex);
    if (reg.byName.count(name))
        return EEXIST;
    auto r = std::make_shared<Registration>();
    r->purgeable = std::move(purgeable);
    r->purge = std::move(purge);
    r->cancel = std::move(cancel);
    r->callbacks = Queue::concurrent("com.corvane.sweepora.callbacks");
    auto listener =
        Listener::create(Sweepora::serviceName(name), Queue::serial("com.corvane.sweepora.listener"));
    // Nothing is stored yet, so a failed name can be registered again later. POSIX codes pass
    // through as they are; a domain not handled here becomes EIO.
    if (!listener.ok()) {
        const Error &e = listener.error();
        if (e.is(kXPCErrorDomain, kXPCErrorNameInUse))
            return EEXIST;
        if (e.is(kXPCErrorDomain, kXPCErrorInvalidName))
            return EINVAL;
        return e.domain() == kPOSIXErrorDomain ? static_cast<int>(e.code()) : EIO;
    }
    r->listener = std::move(listener).value();
    std::weak_ptr<Registration> weak = r;
    r->listener->setEventHandler([weak](const ListenerEvent &event) {
        if (auto registration = weak.lock(); registration && event.connection)
            serve(registration, event.connection);
    });
    r->listener->resume();
    // The map's reference keeps the registration alive, and with it the weak pointer in the
    // listener's handler.
    reg.byName.emplace(name, std::move(r));
    return 0;
}

std::optional<Value> SweeporaItemize(const Value &options) {
    (void)options; // the service keeps one volume's figures: the data volume's
    auto bytes = files::readFile(kSweeporaItemizePath);
    if (!bytes.ok())
        return std::nullopt;
    auto figures = plist::readValue(*bytes);
    // Checked here so that a caller given a value can read the total as an integer.
    if (!figures.ok() || !(*figures)[kSweeporaTotalAvailableKey].isInteger())
        return std::nullopt;
    return std::move(figures).value();
}
