// Centres over platform/xpc: a request {"name", "userInfo"} answered by {"reply"} (or {} when no
// handler takes it), a sync send per request on a connection of its own.
#include <Helmkit/messaging_center.h>

#include <xpc/connection.h>
#include <xpc/listener.h>
#include <xpc/probe.h>

#include <foundation/log.h>

namespace Helmkit {

namespace {

constexpr const char *kNameKey = "name";
constexpr const char *kUserInfoKey = "userInfo";
constexpr const char *kReplyKey = "reply";

void logCentre(const std::string &centre, const std::string &text) {
    platform::log::toSystemLog(platform::log::Level::Error, "Helmkit",
                               "messaging centre " + centre + ": " + text);
}

// The length is counted in bytes: 256 passes, 257 does not. The client checks before connecting,
// and the server checks again on what it receives.
bool validMessageName(std::string_view message) {
    return !message.empty() && message.size() <= kMaximumMessageNameLength;
}

} // namespace

std::shared_ptr<MessagingCenter> MessagingCenter::centerNamed(std::string_view name) {
    // Both outlive static teardown: a centre may still be looked up while the process ends.
    static auto *mutex = new std::mutex;
    // Weak entries don't keep a centre alive: callers must hold the pointer, or the centre is
    // destroyed and its server stops. A name whose centre has gone gets a new object in the same
    // entry, without the old handlers.
    static auto *centres = new std::map<std::string, std::weak_ptr<MessagingCenter>, std::less<>>;
    std::lock_guard lock(*mutex);
    auto it = centres->find(name);
    if (it != centres->end())
        if (auto centre = it->second.lock())
            return centre;
    auto centre = std::make_shared<MessagingCenter>(std::string(name));
    (*centres)[std::string(name)] = centre;
    return centre;
}

MessagingCenter::MessagingCenter(std::string name) : name_(std::move(name)) {}

// The event handlers set in runServer hold the centre weakly, so serving doesn't prevent this
// destructor from running.
MessagingCenter::~MessagingCenter() { stopServer(); }

bool MessagingCenter::doesServerExist() const { return platform::xpc::isServiceRunning(name_); }

std::optional<platform::Value>
MessagingCenter::sendMessageAndReceiveReplyName(std::string_view message, const platform::Value &userInfo,
                                                platform::Duration timeout) {
    if (!validMessageName(message))
        return std::nullopt;
    platform::xpc::Message request;
    request.setString(kNameKey, std::string(message));
    // A null is left out of the request instead of being sent as a value.
    if (!userInfo.isNull())
        request.set(kUserInfoKey, userInfo);
    auto connection = platform::xpc::Connection::create(name_);
    connection->setEventHandler([](const platform::xpc::Event &) {});
    connection->resume();
    platform::xpc::Event reply = connection->sendWithReplySync(request, timeout);
    connection->cancel();
    const platform::xpc::Message *answer = reply.message();
    if (!answer)
        return std::nullopt;
    // An empty answer, sent when no handler takes the message, lacks this key, so the caller gets
    // none at once instead of waiting out the time-out.
    const platform::Value *dictionary = answer->value().find(kReplyKey);
    if (!dictionary || !dictionary->isDictionary())
        return std::nullopt;
    return *dictionary;
}

void MessagingCenter::registerForMessageName(std::string message, Handler handler) {
    std::lock_guard lock(mutex_);
    if (handler)
        handlers_.insert_or_assign(std::move(message), std::move(handler));
    else
        handlers_.erase(message);
}

// Three outcomes for the caller in runServer: an empty dictionary is sent as a reply without a
// result, a wrapped dictionary carries the handler's result, and nullopt means nothing is sent.
std::optional<platform::Value> MessagingCenter::handle(const platform::Value &request) {
    const platform::Value *message = request.find(kNameKey);
    if (!message || !message->isText() || !validMessageName(*message->asText())) {
        logCentre(name_, "dropped a request without a message name");
        return platform::Value::dictionary();
    }
    // Copied out so that it runs without mutex_ held. A handler may therefore register or remove
    // handlers, itself included, without deadlock, and a replacement made meanwhile applies from
    // the next message.
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        if (auto it = handlers_.find(*message->asText()); it != handlers_.end())
            handler = it->second;
    }
    if (!handler) {
        logCentre(name_, "no handler for message " + *message->asText());
        return platform::Value::dictionary();
    }
    auto reply = handler(*message->asText(), request[kUserInfoKey]);
    if (!reply)
        return std::nullopt;
    return platform::Value::dictionary({{kReplyKey, std::move(*reply)}});
}

platform::Status MessagingCenter::runServer(platform::QueueRef queue) {
    // Held for the whole start, so two callers cannot both create a listener. Where both mutexes
    // are needed, this one is taken first; mutex_ is held just for short accesses, so message
    // handling isn't blocked during a start.
    std::lock_guard serving(serverMutex_);
    {
        std::lock_guard lock(mutex_);
        if (listener_)
            return {};
    }
    if (!queue)
        queue = platform::Queue::serial("helmkit.centre." + name_);
    PLATFORM_TRY_ASSIGN(auto listener, platform::xpc::Listener::create(name_, queue));
    // Needs a centre owned by a shared_ptr, as centerNamed gives. For any other object this
    // pointer is empty and every message would be ignored.
    std::weak_ptr<MessagingCenter> weakCentre = weak_from_this();
    listener->setEventHandler([weakCentre](const platform::xpc::ListenerEvent &event) {
        if (!event.connection)
            return;
        // The handler is set on the connection itself, so capturing a strong pointer to it could
        // form a cycle that keeps the connection alive.
        std::weak_ptr<platform::xpc::Connection> weakPeer = event.connection;
        event.connection->setEventHandler([weakCentre, weakPeer](const platform::xpc::Event &e) {
            auto centre = weakCentre.lock();
            auto peer = weakPeer.lock();
            if (!centre || !peer || !e.message() || !e.message()->wantsReply())
                return;
            auto reply = centre->handle(e.message()->value());
            if (!reply)
                return;
            if (auto sent = peer->reply(*e.message(), platform::xpc::Message(std::move(*reply)));
                !sent.ok()) {
                // A reply that cannot travel (a null inside, too large) still ends the client's wait.
                logCentre(centre->name(), "cannot send a reply: " + sent.error().localizedDescription());
                (void)peer->reply(*e.message(), platform::xpc::Message());
            }
        });
        event.connection->resume();
    });
    listener->resume();
    std::lock_guard lock(mutex_);
    // Reached only after creation succeeded; a failed start leaves listener_ null, so runServer
    // can be tried again.
    listener_ = std::move(listener);
    return {};
}

void MessagingCenter::stopServer() {
    std::lock_guard serving(serverMutex_);
    std::shared_ptr<platform::xpc::Listener> listener;
    {
        std::lock_guard lock(mutex_);
        // Moving leaves listener_ null, so a second stop does nothing and a later runServer starts
        // afresh with the handlers still registered. The cancel happens after mutex_ is released.
        listener = std::move(listener_);
    }
    if (listener)
        listener->cancel();
}

} // namespace Helmkit
