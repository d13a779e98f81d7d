// The listener, each client's requests and the client's end (see gantreyd/server.h).
#include "state.h"

#include <gantreyd/protocol.h>

#include <Dormath/key_bag.h>
#include <Gantrey/lock_screen.h>

#include <xpc/notify.h>

#include <foundation/log.h>

#include <cerrno>

using platform::Value;
using platform::xpc::ConnectionError;
using platform::xpc::ConnectionRef;
using platform::xpc::Event;
using platform::xpc::Message;

namespace gantreyd {

namespace detail {

// The handlers can call this for any request: one sent without wanting a reply, or a null
// connection, makes it do nothing. A failed send is ignored.
void reply(const ConnectionRef &connection, const Message &request, Value answer) {
    if (request.wantsReply() && connection)
        (void)connection->reply(request, Message(std::move(answer)));
}

// The description key is left out when the text is empty, so result(0) holds just the code.
Value result(int code, const std::string &description) {
    Value out = Value::dictionary({{key::kResult, code}});
    if (!description.empty())
        out.set(key::kDescription, description);
    return out;
}

void log(const std::string &text) {
    platform::log::toSystemLog(platform::log::Level::Notice, "gantreyd", text);
}

namespace {

// Merges the lambdas into one object with an operator() per request type, for std::visit. Since
// visit must accept every alternative, a request type added without a handler fails to compile.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

std::string who(const ClientRecord &client) {
    return "pid " + std::to_string(client.peer.pid) + " (" + client.peer.executable + ")";
}

// Each message passes through here in three steps: decode, check the entitlement, dispatch. Both
// kinds of refusal raise refusedRequests and are answered, with EINVAL or EPERM, before any
// handler sees the request.
void handle(State &state, ClientRecord &client, const Message &message) {
    auto decoded = decodeRequest(message.value());
    if (!decoded.ok()) {
        ++state.counts.refusedRequests;
        log("dropping a request from " + who(client) + ": " + decoded.error().localizedDescription());
        reply(client.connection, message, result(EINVAL, decoded.error().localizedDescription()));
        return;
    }
    const Request &request = *decoded;
    // The entitlement comes from the identity recorded when the connection was accepted, not from
    // anything in the message.
    if (isControlRequest(request) && !client.peer.hasEntitlement(kControlEntitlement)) {
        ++state.counts.refusedRequests;
        log(std::string("refusing \"") + requestName(request) + "\" from " + who(client) + ": it lacks " +
            kControlEntitlement);
        reply(client.connection, message, result(EPERM, std::string("needs ") + kControlEntitlement));
        return;
    }
    std::visit(
        Overloaded{
            [&](const SubscribeRequest &) { subscribe(state, client, message); },
            [&](const LaunchRequest &r) { launch(state, client, message, r); },
            [&](const OpenURLRequest &r) { openURL(state, client, message, r); },
            [&](const ProcessIdentifierRequest &r) { processIdentifier(state, client, message, r); },
            [&](const CheckInRequest &r) { checkIn(state, client, message, r); },
            [&](const AcquireAssertionRequest &r) { acquireAssertion(state, client, message, r); },
            [&](const InvalidateAssertionRequest &r) { invalidateAssertion(state, client, message, r); },
            [&](const CreateAlertRequest &r) { createAlert(state, client, message, r); },
            [&](const WaitForAlertRequest &r) { waitForAlert(state, client, message, r); },
            [&](const CancelAlertRequest &r) { cancelAlert(state, client, message, r); },
            [&](const AnnounceRequest &r) { announce(state, client, message, r); },
            [&](const ListAlertsRequest &) { listAlerts(state, client, message); },
            [&](const AnswerAlertRequest &r) { answerAlert(state, client, message, r); },
            [&](const DenyRequest &r) { deny(state, client, message, r); },
            [&](const StatusRequest &) { status(state, client, message); },
        },
        request);
}

// Registers the connection as a client and routes its events. The order matters: the record,
// target queue and handler are all in place before resume, so the first message finds its client.
void accept(const std::shared_ptr<State> &state, const ConnectionRef &connection) {
    // A connection that was still queued when the server stopped, or one without a peer identity,
    // is cancelled and gets no record.
    if (state->stopped || !connection->peer()) {
        connection->cancel();
        return;
    }
    const uint64_t id = state->nextClient++;
    ClientRecord &client = state->clients[id];
    client.id = id;
    client.connection = connection;
    client.peer = *connection->peer();
    std::weak_ptr<State> weak = state;
    connection->setTargetQueue(state->queue);
    // Captures the id, not the record, because the record can be erased while events are still on
    // their way. The weak pointer avoids a cycle, as the state owns the connection and the
    // connection owns this handler.
    connection->setEventHandler([weak, id](const Event &event) {
        auto self = weak.lock();
        if (!self)
            return;
        // Null after the client ended or the server shut down; late events are then dropped, which
        // also keeps clientGone from running twice.
        ClientRecord *record = self->client(id);
        if (!record)
            return;
        if (const Message *message = event.message()) {
            handle(*self, *record, *message);
            return;
        }
        if (event.error() == ConnectionError::Invalid || event.error() == ConnectionError::Interrupted) {
            // Must come before the erase, since clientGone works on the record that the erase
            // destroys.
            clientGone(*self, *record);
            self->clients.erase(id);
        }
    });
    connection->resume();
}

} // namespace

} // namespace detail

platform::Result<std::unique_ptr<Server>> Server::start(std::string name) {
    auto state = std::make_shared<State>();
    state->queue = platform::Queue::serial("gantreyd");
    // On failure the error is returned from here, before the lock notification is registered. Mode
    // 0666 lets any local user connect; what a client may ask for is decided per request in
    // handle.
    PLATFORM_TRY_ASSIGN(state->listener,
                        platform::xpc::Listener::create(std::move(name), state->queue,
                                                        platform::xpc::ListenerSettings{.socketMode = 0666}));
    std::weak_ptr<State> weak = state;
    // The state owns the listener, so a strong capture here would keep both alive for good.
    state->listener->setEventHandler([weak](const platform::xpc::ListenerEvent &event) {
        if (auto self = weak.lock(); self && event.connection)
            detail::accept(self, event.connection);
    });
    // The home screen shows the lock screen as the device was left, and alerts follow the lock.
    Gantrey::control::announceLockScreen();
    platform::xpc::notify::registerDispatch(
        Dormath::kDMHLockStatusNotification, &state->lockToken, state->queue, [weak](int) {
            auto self = weak.lock();
            if (!self || self->stopped)
                return;
            const int lock = Dormath::DMHGetDeviceLockState();
            // Both unlocked and lock disabled count as not locked; any other lock state counts as
            // locked.
            detail::lockChanged(*self, lock != Dormath::kDMHDeviceUnlocked &&
                                           lock != Dormath::kDMHDeviceLockDisabled);
        });
    // Last, so that no client is served before the handlers are set up.
    state->listener->resume();
    return std::unique_ptr<Server>(new Server(std::move(state)));
}

Server::~Server() {
    platform::xpc::notify::cancel(state_->lockToken);
    // Waits for work already queued and then tears down on the queue that owns the state. The
    // server must not be destroyed from that same queue, because sync would wait for itself.
    state_->queue->sync([state = state_] {
        // Makes accept and the lock handler turn away events that were queued behind this block.
        state->stopped = true;
        state->listener->cancel();
        for (auto &[id, client] : state->clients)
            client.connection->cancel();
        // With the records gone, the errors that follow the cancellations find no client, so no
        // terminated events are broadcast during shutdown.
        state->clients.clear();
        state->alerts.clear();
    });
}

} // namespace gantreyd
