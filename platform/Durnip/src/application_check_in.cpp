// The application side of launching (see Durnip/application_check_in.h).
#include <Durnip/application_check_in.h>

#include <appregistry/registry.h>

#include <gantreyd/client.h>
#include <gantreyd/protocol.h>

#include <xpc/listener.h>

#include <cerrno>

using platform::Error;
using platform::Value;
using platform::xpc::ConnectionRef;
using platform::xpc::Event;
using platform::xpc::Message;

namespace Durnip {

// What the destructor has to undo: the listener to cancel, and the number under which gantreyd's
// client keeps the check-in, needed to drop it.
struct DRPApplicationCheckIn::State {
    platform::xpc::ListenerRef listener;
    uint64_t kept = 0;
};

namespace {

// Holds the connection weakly, because the connection stores this handler and a strong reference
// would keep both alive for good.
void serve(const ConnectionRef &connection, const DRPApplicationCheckIn::LaunchHandler &handler) {
    std::weak_ptr<platform::xpc::Connection> weak = connection;
    connection->setEventHandler([weak, handler](const Event &event) {
        auto peer = weak.lock();
        const Message *message = event.message();
        if (!peer || !message)
            return;
        DRPLaunchRequest request;
        if (const Value *options = message->value().find(gantreyd::kLaunchMessageKey);
            options && options->isDictionary())
            request.options = *options;
        if (const std::string *url = message->string(gantreyd::kOpenURLMessageKey))
            request.url = *url;
        // A message with neither key, or with options that are not a dictionary and no URL, is
        // answered EINVAL without reaching the handler.
        const int code = request.options || request.url ? handler(request) : EINVAL;
        if (message->wantsReply())
            (void)peer->reply(*message, Message(Value::dictionary({{gantreyd::key::kResult, code}})));
    });
    connection->resume();
}

} // namespace

platform::Result<std::shared_ptr<DRPApplicationCheckIn>>
DRPApplicationCheckIn::start(const std::string &identifier, platform::QueueRef queue, LaunchHandler handler) {
    auto record = appregistry::Registry::application(identifier);
    if (!record || !record->installed() || record->launchService.empty())
        return Error::make(platform::kPOSIXErrorDomain, ENOENT,
                           "no installed application " + identifier + " with a launch service");
    auto state = std::make_shared<State>();
    PLATFORM_TRY_ASSIGN(state->listener, platform::xpc::Listener::create(record->launchService, queue));
    // Checked in before the first launch request is answered, so the launcher finds it running.
    auto [kept, reply] = gantreyd::Client::shared().keep(gantreyd::CheckInRequest{identifier});
    // Only an explicit result of 0 counts as accepted: no reply becomes ESRCH, and a reply without
    // an integer result becomes EINVAL.
    const int code =
        reply ? static_cast<int>((*reply)[gantreyd::key::kResult].asInt64().value_or(EINVAL)) : ESRCH;
    // A refused check-in has to be dropped, or the client would go on repeating it whenever
    // gantreyd returns. No object is built on this path, so the destructor cannot do it.
    if (code != 0) {
        gantreyd::Client::shared().drop(kept);
        state->listener->cancel();
        return Error::make(platform::kPOSIXErrorDomain, code,
                           "gantreyd refused the check-in of " + identifier);
    }
    state->kept = kept;
    // Captures the launch handler by value, not the state, so the listener does not keep its own
    // owner alive.
    state->listener->setEventHandler([handler](const platform::xpc::ListenerEvent &event) {
        if (event.connection)
            serve(event.connection, handler);
    });
    state->listener->resume();
    return std::make_shared<DRPApplicationCheckIn>(std::move(state));
}

// Stops taking connections first, then gives up the kept check-in.
DRPApplicationCheckIn::~DRPApplicationCheckIn() {
    state_->listener->cancel();
    gantreyd::Client::shared().drop(state_->kept);
}

} // namespace Durnip
