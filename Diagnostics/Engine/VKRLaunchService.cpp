/*
 * Receives launch requests over XPC, judges each against its sender's entitlements and passes
 * accepted URLs to a handler on the main queue. The listener gives each new connection to serve(),
 * whose event handler asks VKRJudgeLaunchRequest() for a decision and then logs, opens, replies or
 * disconnects accordingly. The judging touches no connection and keeps no state, so it can be
 * exercised with plain values. VKRSendOpenURL() is the sending end of the same exchange.
 */
#include "VKRLaunchService.h"

#include <VKRLogging.h>

#include <dispatch/queue.h>

#include <xpc/connection.h>
#include <xpc/message.h>

#include <cerrno>

namespace Diagnostics {

VKRLaunchDecision VKRJudgeLaunchRequest(const platform::Value &message, const platform::Value &entitlements) {
    VKRLaunchDecision decision;
    // The entitlement is judged before the message is looked at, so a caller without it gets EPERM
    // even for a malformed request. A missing entry, an entry without a boolean reading and false
    // all refuse.
    const platform::Value *entitled =
        entitlements.isDictionary() ? entitlements.find(kVKROpenURLEntitlement) : nullptr;
    if (!entitled || entitled->asBool() != true) {
        decision.result = EPERM;
        decision.refusal = std::string("the caller lacks ") + kVKROpenURLEntitlement;
        return decision;
    }
    const platform::Value *url = message.isDictionary() ? message.find(kVKRLaunchOpenURLKey) : nullptr;
    const platform::Value *options = message.isDictionary() ? message.find(kVKRLaunchOptionsKey) : nullptr;
    // A text URL wins over options. Options alone are accepted with result 0 and no URL, so
    // serve() replies but opens nothing.
    if (url && url->isText()) {
        decision.url = *url->asText();
    } else if (!options || !options->isDictionary()) {
        decision.result = EINVAL;
        decision.refusal = "no launch request";
        return decision;
    }
    if (const platform::Value *source = entitlements.find(kVKRApplicationIdentifierEntitlement);
        source && source->isText())
        decision.sourceApplication = *source->asText();
    return decision;
}

namespace {

void serve(const platform::xpc::ConnectionRef &connection, const VKROpenURLHandler &open) {
    const auto &peer = connection->peer();
    // A connection without peer data gets empty entitlements, which the judging refuses.
    const platform::Value entitlements = peer ? peer->entitlements : platform::Value::dictionary();
    const int64_t pid = peer ? int64_t(peer->pid) : 0;
    const std::string executable = peer ? peer->executable : std::string("?");
    // The connection keeps this handler, so a strong capture would make the connection hold itself
    // alive.
    std::weak_ptr<platform::xpc::Connection> weak = connection;
    connection->setEventHandler(
        [weak, open, entitlements, pid, executable](const platform::xpc::Event &event) {
            auto self = weak.lock();
            const platform::xpc::Message *message = event.message();
            if (!self || !message)
                return;
            auto decision = VKRJudgeLaunchRequest(message->value(), entitlements);
            if (decision.result != 0)
                VKRLogf(kVKRLogWarning, "Refused a launch request from pid %@ (%@): %@", pid, executable,
                        decision.refusal);
            else if (decision.url)
                platform::Queue::main()->async(
                    [open, url = *decision.url, source = decision.sourceApplication] { open(url, source); });
            // The opening has only been queued by now, so result 0 tells the caller that the
            // request was taken, not that the handler has finished.
            if (message->wantsReply())
                (void)self->reply(*message, platform::xpc::Message(platform::Value::dictionary(
                                                {{kVKRLaunchResultKey, int64_t(decision.result)}})));
            // Comes after the reply so the refused caller still gets its EPERM. After EINVAL the
            // connection stays open for another request.
            if (decision.result == EPERM)
                self->cancel();
        });
    connection->resume();
}

} // namespace

platform::Result<platform::xpc::ListenerRef> VKRStartLaunchService(VKROpenURLHandler open) {
    PLATFORM_TRY_ASSIGN(
        auto listener, platform::xpc::Listener::create(
                           kVKRLaunchServiceName, platform::Queue::serial("com.corvane.Diagnostics.launch")));
    listener->setEventHandler([open](const platform::xpc::ListenerEvent &event) {
        if (event.connection)
            serve(event.connection, open);
    });
    listener->resume();
    return listener;
}

platform::Result<int> VKRSendOpenURL(const std::string &service, const std::string &url,
                                     platform::Duration timeout) {
    auto connection =
        platform::xpc::Connection::create(service, platform::Queue::serial("com.corvane.Diagnostics.open"));
    // Replies arrive through the synchronous call below, so there is nothing to handle, but a
    // handler is set before the connection is resumed.
    connection->setEventHandler([](const platform::xpc::Event &) {});
    connection->resume();
    auto reply = connection->sendWithReplySync(
        platform::xpc::Message(platform::Value::dictionary({{kVKRLaunchOpenURLKey, url}})), timeout);
    connection->cancel();
    // A reply without an integer result counts as EINVAL.
    if (const platform::xpc::Message *message = reply.message())
        return static_cast<int>(message->value()[kVKRLaunchResultKey].asInt64().value_or(EINVAL));
    // Only a time-out becomes an error object; other connection failures come back as the value
    // ECONNREFUSED, so callers must check both.
    if (reply.error() && *reply.error() == platform::xpc::ConnectionError::TimedOut)
        return platform::Error::make(platform::kPOSIXErrorDomain, ETIMEDOUT, "no answer from " + service);
    return ECONNREFUSED;
}

} // namespace Diagnostics
