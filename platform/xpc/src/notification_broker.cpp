// The broker: answers register, cancel, post, state and distributed operations from clients, and
// fans posts out as unsolicited messages before it replies, so a post has reached every process when
// the poster's call returns.
#include <xpc/notification_broker.h>
#include <xpc/notify.h>

#include "notify_registry.h"

#include <atomic>
#include <map>
#include <mutex>

namespace platform::xpc {

// Serves notification clients from one shared State: a registry for plain names, another for
// distributed ones, and a map from each client's own numbers to registry entries. start gives
// every new connection a fresh owner number and routes its messages through handle, which changes
// the registries and then answers. When a connection turns invalid, all that its owner number tags
// is dropped. Delivery callbacks and event handlers hold weak references, so neither a
// registration nor the listener keeps a connection or the State alive.
struct NotificationBroker::State {
    ListenerRef listener;
    detail::NotifyRegistry registry;
    detail::NotifyRegistry distributedRegistry;
    PostObserver observer;
    // Owner 0 is the tag NotifyRegistry::add gives its entries, so client numbers start above it.
    std::atomic<uint64_t> nextOwner{1};
    // (client, client's token or observer id) -> registry entry, so a client can cancel its own.
    std::mutex mutex;
    std::map<std::pair<uint64_t, int64_t>, uint64_t> entries;

    void remember(uint64_t owner, int64_t clientId, uint64_t entry) {
        std::lock_guard lock(mutex);
        entries[{owner, clientId}] = entry;
    }
    // Finding and erasing share one lock, so when two callers race for the same key just one gets
    // the entry and removes it from the registry.
    std::optional<uint64_t> take(uint64_t owner, int64_t clientId) {
        std::lock_guard lock(mutex);
        auto it = entries.find({owner, clientId});
        if (it == entries.end())
            return std::nullopt;
        uint64_t entry = it->second;
        entries.erase(it);
        return entry;
    }
    void forgetOwner(uint64_t owner) {
        std::lock_guard lock(mutex);
        std::erase_if(entries, [owner](const auto &item) { return item.first.first == owner; });
    }
};

namespace {

void handle(const std::shared_ptr<NotificationBroker::State> &state, const ConnectionRef &peer,
            uint64_t owner, const Message &request) {
    const std::string *op = request.string("op");
    const std::string *name = request.string("name");
    Message answer;
    // Success is assumed and only the failing branches overwrite it, so cancelling an unknown
    // token still answers 0.
    answer.setInt64("status", 0);
    std::weak_ptr<Connection> weak = peer;
    if (!op) {
        answer.setInt64("status", notify::NOTIFY_STATUS_FAILED);
    } else if (*op == "register" && name && request.int64("token")) {
        int64_t token = *request.int64("token");
        // A client making its registration again (after a reconnect) replaces it: one token, one entry.
        if (auto previous = state->take(owner, token))
            state->registry.remove(*previous);
        // The message carries the client's token, not the registry's entry id, because the client
        // looks up its handler by token.
        uint64_t entry = state->registry.addOwned(owner, *name, [weak, token](const Value &) {
            if (auto p = weak.lock())
                (void)p->send(Message().setInt64("fire", token));
        });
        state->remember(owner, token, entry);
    } else if (*op == "cancel" && request.int64("token")) {
        if (auto entry = state->take(owner, *request.int64("token")))
            state->registry.remove(*entry);
    } else if (*op == "unobserve" && request.int64("id")) {
        // Observers are remembered under the negated id: for owner 3, token 5 has the key {3, 5}
        // and observer 5 has {3, -5}. Looking up the plain id here would take out a token's entry.
        if (auto entry = state->take(owner, -*request.int64("id")))
            state->distributedRegistry.remove(*entry);
    } else if (*op == "post" && name) {
        // Callbacks of plain registrations ignore the payload, so an empty value will do.
        state->registry.fire(*name, Value());
        if (state->observer)
            state->observer(false, *name);
    } else if (*op == "setState" && name && request.uint64("state")) {
        state->registry.setState(*name, *request.uint64("state"));
    } else if (*op == "getState" && name) {
        answer.setUInt64("state", state->registry.state(*name));
    } else if (*op == "observe" && name && request.int64("id")) {
        int64_t id = *request.int64("id");
        if (auto previous = state->take(owner, -id))
            state->distributedRegistry.remove(*previous);
        uint64_t entry = state->distributedRegistry.addOwned(owner, *name, [weak, id](const Value &payload) {
            if (auto p = weak.lock()) {
                // Each observer gets its own message built from the shared payload, since the id
                // added to it differs per observer.
                Message m(payload);
                m.setInt64("distributed", id);
                (void)p->send(m);
            }
        });
        // Observer ids are kept negative so they never meet a token of the same client.
        state->remember(owner, -id, entry);
    } else if (*op == "postDistributed" && name) {
        Message payload;
        payload.setString("name", *name);
        payload.setString("object", request.string("object") ? *request.string("object") : "");
        payload.set("userInfo", request.value()["userInfo"]);
        // The last argument also reaches observers registered under the empty name, whatever name
        // is posted.
        state->distributedRegistry.fire(*name, payload.value(), true);
        if (state->observer)
            state->observer(true, *name);
    } else {
        answer.setInt64("status", notify::NOTIFY_STATUS_FAILED);
    }
    // A request that wants no reply has had its full effect by now; only the answer is left out.
    if (request.wantsReply())
        (void)peer->reply(request, answer);
}

} // namespace

Result<std::unique_ptr<NotificationBroker>> NotificationBroker::start(PostObserver observer) {
    auto state = std::make_shared<State>();
    state->observer = std::move(observer);
    PLATFORM_TRY_ASSIGN(state->listener,
                        Listener::create(kNotificationBrokerName, Queue::serial("xpc.notifyd")));
    // State owns the listener and the listener holds this handler, so a strong pointer here would
    // form a cycle that is never freed.
    std::weak_ptr<State> weakState = state;
    state->listener->setEventHandler([weakState](const ListenerEvent &event) {
        auto s = weakState.lock();
        if (!s || !event.connection)
            return;
        // Numbers are handed out once and not reused, so cleaning up after an old client can't
        // touch a newer one's entries.
        uint64_t owner = s->nextOwner.fetch_add(1);
        std::weak_ptr<Connection> weakPeer = event.connection;
        event.connection->setEventHandler([weakState, weakPeer, owner](const Event &e) {
            auto st = weakState.lock();
            auto peer = weakPeer.lock();
            if (!st || !peer)
                return;
            if (e.message()) {
                handle(st, peer, owner, *e.message());
            } else if (e.error() == ConnectionError::Invalid) {
                // The registries and the entries map are cleared together; a leftover map entry
                // would point at a registration that no longer exists. Errors other than Invalid
                // leave all three as they are.
                st->registry.removeOwner(owner);
                st->distributedRegistry.removeOwner(owner);
                st->forgetOwner(owner);
            }
        });
        event.connection->resume();
    });
    state->listener->resume();
    return std::unique_ptr<NotificationBroker>(new NotificationBroker(std::move(state)));
}

NotificationBroker::~NotificationBroker() { state_->listener->cancel(); }

} // namespace platform::xpc
