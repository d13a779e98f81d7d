// Client side of notifications. A registration made through the broker stays with the broker; one
// made without a broker stays in this process. Handlers run on the queue given at registration.
#include <xpc/notify.h>

#include <xpc/connection.h>
#include <xpc/in_process.h>
#include <xpc/names.h>
#include <xpc/notification_broker.h>

#include "log.h"
#include "notify_registry.h"

#include <algorithm>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>

namespace platform::xpc {

namespace {

// A token's or an observer's registration: with the broker (`remote`) or in this process's registry
// under `localId`.
template <typename Callback> struct Subscription {
    std::string name;
    QueueRef queue;
    Callback callback;
    bool remote = false;
    uint64_t localId = 0;
};
using Registration = Subscription<notify::Handler>;
using Observation = Subscription<distributed::Observer>;

struct ClientState {
    std::mutex mutex;
    int nextToken = 1;
    uint64_t nextObserver = 1;
    std::map<int, Registration> tokens;
    std::map<uint64_t, Observation> observers;
    detail::NotifyRegistry local;
    detail::NotifyRegistry localDistributed;
    ConnectionRef broker;
    std::string brokerDirectory; // the service folder `broker` was reached in
    QueueRef brokerQueue = Queue::serial("xpc.notify.client");
    std::atomic<bool> failRegistrations{false};
    // Re-making the broker registrations after the broker went away: one attempt pending at most,
    // retried after a growing pause while no broker answers.
    bool replayPending = false;
    Duration replayPause{};
    std::atomic<uint64_t> replays{0};
};

// Lives for the process: reader threads may still deliver while static destructors run.
ClientState &state() {
    static auto *s = new ClientState;
    return *s;
}

// Takes the subscription under `key` out of `map` (under the client lock); none when there is none.
template <typename Key, typename Entry> std::optional<Entry> takeOut(std::map<Key, Entry> &map, Key key) {
    std::lock_guard lock(state().mutex);
    auto it = map.find(key);
    if (it == map.end())
        return std::nullopt;
    Entry entry = std::move(it->second);
    map.erase(it);
    return entry;
}

// The name a token is registered for and whether the broker holds it; none for an unknown token.
std::optional<std::pair<std::string, bool>> tokenTarget(int token) {
    auto &s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.tokens.find(token);
    if (it == s.tokens.end())
        return std::nullopt;
    return std::pair(it->second.name, it->second.remote);
}

void scheduleReplayLocked(ClientState &s);

void deliverRemote(const Event &event) {
    auto &s = state();
    if (event.error() == ConnectionError::Interrupted) {
        // The broker ended (its launcher restarted): what it held of ours went with it.
        std::lock_guard lock(s.mutex);
        s.replayPause = Duration::zero();
        scheduleReplayLocked(s);
        return;
    }
    const Message *m = event.message();
    if (!m)
        return;
    std::lock_guard lock(s.mutex);
    if (auto token = m->int64("fire")) {
        auto it = s.tokens.find(static_cast<int>(*token));
        if (it != s.tokens.end())
            it->second.queue->async(
                [handler = it->second.callback, t = static_cast<int>(*token)] { handler(t); });
    } else if (auto id = m->int64("distributed")) {
        auto it = s.observers.find(static_cast<uint64_t>(*id));
        if (it != s.observers.end()) {
            std::string name = m->string("name") ? *m->string("name") : "";
            std::string object = m->string("object") ? *m->string("object") : "";
            it->second.queue->async([observer = it->second.callback, name, object,
                                     info = m->value()["userInfo"]] { observer(name, object, info); });
        }
    }
}

// The broker connection when a broker listens under this device root, else null.
ConnectionRef brokerLocked(ClientState &s) {
    if (InProcess::enabled())
        return nullptr;
    // The device root may move (tests): a broker of another root is not ours.
    auto dir = serviceDirectory();
    struct stat st {};
    if (!dir.ok() || ::stat((*dir + "/" + kNotificationBrokerName).c_str(), &st) != 0 ||
        !S_ISSOCK(st.st_mode))
        return nullptr;
    if (s.broker && s.broker->isValid() && s.brokerDirectory == *dir)
        return s.broker;
    if (s.broker)
        s.broker->cancel();
    auto connection = Connection::create(kNotificationBrokerName, s.brokerQueue);
    connection->setEventHandler(deliverRemote);
    connection->resume();
    s.broker = connection;
    s.brokerDirectory = *dir;
    return connection;
}

ConnectionRef broker() {
    std::lock_guard lock(state().mutex);
    return brokerLocked(state());
}

// A request to the broker; none when there is no broker to ask.
std::optional<Message> ask(const ConnectionRef &connection, const Message &request) {
    Event reply = connection->sendWithReplySync(request);
    if (!reply.message())
        return std::nullopt;
    return *reply.message();
}

bool validName(const std::string &name) { return !name.empty(); }

Message registerRequest(const std::string &name, int token) {
    return Message().setString("op", "register").setString("name", name).setInt64("token", token);
}

Message observeRequest(const std::string &name, uint64_t id) {
    return Message()
        .setString("op", "observe")
        .setString("name", name)
        .setInt64("id", static_cast<int64_t>(id));
}

bool answeredOk(const std::optional<Message> &reply) { return reply && reply->int64("status") == 0; }

constexpr double kFirstReplayPause = 1;
constexpr double kLongestReplayPause = 60;

void replayRegistrations();

// Called with the client lock held; the attempt runs on the broker queue.
void scheduleReplayLocked(ClientState &s) {
    if (s.replayPending)
        return;
    bool anyRemote =
        std::any_of(s.tokens.begin(), s.tokens.end(), [](const auto &t) { return t.second.remote; }) ||
        std::any_of(s.observers.begin(), s.observers.end(), [](const auto &o) { return o.second.remote; });
    if (!anyRemote)
        return;
    s.replayPending = true;
    s.brokerQueue->asyncAfter(s.replayPause, replayRegistrations);
}

// Registers again, with the broker there is now, every token and observer this process holds with a
// broker; a broker that does not answer yet is asked again later.
void replayRegistrations() {
    auto &s = state();
    std::vector<Message> requests;
    {
        std::lock_guard lock(s.mutex);
        s.replayPending = false;
        for (const auto &[token, registration] : s.tokens)
            if (registration.remote)
                requests.push_back(registerRequest(registration.name, token));
        for (const auto &[id, observation] : s.observers)
            if (observation.remote)
                requests.push_back(observeRequest(observation.name, id));
    }
    if (requests.empty())
        return;
    auto connection = broker();
    bool done = connection != nullptr;
    for (const auto &request : requests)
        done = done && answeredOk(ask(connection, request));
    std::lock_guard lock(s.mutex);
    if (done) {
        s.replays.fetch_add(1);
        detail::logInfo("notification registrations made again with a new broker");
        return;
    }
    s.replayPause =
        std::min(seconds(kLongestReplayPause), std::max(seconds(kFirstReplayPause), 2 * s.replayPause));
    scheduleReplayLocked(s);
}

} // namespace

namespace notify {

void setRegistrationsFail(bool fail) { state().failRegistrations = fail; }

uint64_t brokerReplayCount() { return state().replays.load(); }

Status registerDispatch(const std::string &name, int *outToken, QueueRef queue, Handler handler) {
    if (!validName(name))
        return NOTIFY_STATUS_INVALID_NAME;
    if (state().failRegistrations)
        return NOTIFY_STATUS_FAILED;
    if (!queue)
        queue = Queue::global();
    auto &s = state();
    auto connection = broker();
    int token;
    {
        // Marked remote before the broker hears of it, so a broker lost meanwhile is told again.
        std::lock_guard lock(s.mutex);
        token = s.nextToken++;
        s.tokens[token] = Registration{name, queue, handler, connection != nullptr, 0};
    }
    if (connection) {
        if (!answeredOk(ask(connection, registerRequest(name, token)))) {
            std::lock_guard lock(s.mutex);
            s.tokens.erase(token);
            return NOTIFY_STATUS_FAILED;
        }
    } else {
        uint64_t id = s.local.add(name, [queue, handler, token](const Value &) {
            queue->async([handler, token] { handler(token); });
        });
        std::lock_guard lock(s.mutex);
        s.tokens[token].localId = id;
    }
    if (outToken)
        *outToken = token;
    return NOTIFY_STATUS_OK;
}

Status cancel(int token) {
    auto &s = state();
    const std::optional<Registration> registration = takeOut(s.tokens, token);
    if (!registration)
        return NOTIFY_STATUS_INVALID_TOKEN;
    if (!registration->remote) {
        s.local.remove(registration->localId);
    } else if (auto connection = broker()) {
        (void)ask(connection, Message().setString("op", "cancel").setInt64("token", token));
    }
    return NOTIFY_STATUS_OK;
}

Status post(const std::string &name) {
    if (!validName(name))
        return NOTIFY_STATUS_INVALID_NAME;
    if (auto connection = broker()) {
        auto reply = ask(connection, Message().setString("op", "post").setString("name", name));
        return reply ? NOTIFY_STATUS_OK : NOTIFY_STATUS_FAILED;
    }
    state().local.fire(name, Value());
    return NOTIFY_STATUS_OK;
}

Status setState(int token, uint64_t value) {
    auto &s = state();
    const auto target = tokenTarget(token);
    if (!target)
        return NOTIFY_STATUS_INVALID_TOKEN;
    const auto &[name, remote] = *target;
    if (!remote) {
        s.local.setState(name, value);
        return NOTIFY_STATUS_OK;
    }
    auto connection = broker();
    if (!connection)
        return NOTIFY_STATUS_FAILED;
    auto reply = ask(connection,
                     Message().setString("op", "setState").setString("name", name).setUInt64("state", value));
    return reply ? NOTIFY_STATUS_OK : NOTIFY_STATUS_FAILED;
}

Status getState(int token, uint64_t *value) {
    auto &s = state();
    const auto target = tokenTarget(token);
    if (!target)
        return NOTIFY_STATUS_INVALID_TOKEN;
    const auto &[name, remote] = *target;
    uint64_t result = 0;
    if (!remote) {
        result = s.local.state(name);
    } else {
        auto connection = broker();
        auto reply = connection
                         ? ask(connection, Message().setString("op", "getState").setString("name", name))
                         : std::nullopt;
        if (!reply || !reply->uint64("state"))
            return NOTIFY_STATUS_FAILED;
        result = *reply->uint64("state");
    }
    if (value)
        *value = result;
    return NOTIFY_STATUS_OK;
}

bool isValidToken(int token) {
    std::lock_guard lock(state().mutex);
    return state().tokens.count(token) > 0;
}

} // namespace notify

namespace distributed {

uint64_t addObserver(const std::string &name, QueueRef queue, Observer observer) {
    if (!queue)
        queue = Queue::global();
    auto &s = state();
    auto connection = broker();
    uint64_t id;
    {
        std::lock_guard lock(s.mutex);
        id = s.nextObserver++;
        s.observers[id] = Observation{name, queue, observer, connection != nullptr, 0};
    }
    if (connection && ask(connection, observeRequest(name, id)))
        return id;
    uint64_t localId = s.localDistributed.add(name, [queue, observer](const Value &payload) {
        queue->async([observer, payload] {
            observer(payload["name"].textOr(), payload["object"].textOr(), payload["userInfo"]);
        });
    });
    std::lock_guard lock(s.mutex);
    s.observers[id].remote = false;
    s.observers[id].localId = localId;
    return id;
}

void removeObserver(uint64_t id) {
    auto &s = state();
    const std::optional<Observation> observation = takeOut(s.observers, id);
    if (!observation)
        return;
    if (!observation->remote) {
        s.localDistributed.remove(observation->localId);
    } else if (auto connection = broker()) {
        (void)ask(connection,
                  Message().setString("op", "unobserve").setInt64("id", static_cast<int64_t>(id)));
    }
}

void post(const std::string &name, const std::string &object, const Value &userInfo) {
    if (auto connection = broker()) {
        Message request;
        request.setString("op", "postDistributed").setString("name", name).setString("object", object);
        request.set("userInfo", userInfo.isDictionary() ? userInfo : Value::dictionary());
        if (ask(connection, request))
            return;
    }
    Value payload = Value::dictionary({{"name", name}, {"object", object}, {"userInfo", userInfo}});
    state().localDistributed.fire(name, payload, true);
}

} // namespace distributed
} // namespace platform::xpc
