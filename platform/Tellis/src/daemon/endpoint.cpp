// The endpoint's face: start, stop, programs connecting and their requests.
#include "endpoint_impl.h"

#include "../common/protocol.h"

#include <foundation/files.h>

namespace tellis {

using namespace platform;
namespace proto = tellis::protocol;

Error tellisError(int64_t code, const std::string &text) {
    return Error::make(TellisErrorDomain, code, text);
}

// The error travels as a value under kError, where fromEvent in the client transport finds it and
// turns the reply back into an Error.
xpc::Message errorReply(int64_t code, const std::string &text) {
    xpc::Message reply;
    reply.set(proto::kError, tellisError(code, text).toValue());
    return reply;
}

// The later initialisers read config, not c, which has been moved from; this works because config
// is declared first in the struct.
Endpoint::Impl::Impl(EndpointConfig c)
    : config(std::move(c)), queue(Queue::serial("com.corvane.tellisd." + config.name)),
      stagingFolder(config.stateFolder + "/Staging"), incomingFolder(config.stateFolder + "/Incoming") {}

void Endpoint::Impl::log(log::Level level, const std::string &text) const {
    log::toSystemLog(level, config.name, text);
}

std::shared_ptr<Endpoint> Endpoint::create(EndpointConfig config) {
    return std::make_shared<Endpoint>(std::make_shared<Impl>(std::move(config)));
}

Endpoint::Endpoint(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Endpoint::~Endpoint() { stop(); }

const QueueRef &Endpoint::queue() const { return impl_->queue; }

// Runs on the queue while the caller waits. The folders are made before the stores are opened in
// them, and the event store must be open before its services are listed for delivery. A folder or
// store that fails ends the start with its error.
Status Endpoint::start() {
    return impl_->queue->syncResult([impl = impl_]() -> Status {
        for (const auto &folder : {impl->config.stateFolder, impl->stagingFolder, impl->incomingFolder})
            PLATFORM_TRY(files::createPrivateFolder(folder));
        // A file half received when the daemon ended is of no use to anyone.
        if (auto partials = files::listFolder(impl->stagingFolder); partials.ok())
            for (const auto &name : *partials)
                (void)files::removeItem(impl->stagingFolder + "/" + name);
        PLATFORM_TRY_ASSIGN(impl->events, daemon::EventStore::open(impl->config.stateFolder));
        std::vector<daemon::JournalEntry> unsettled;
        PLATFORM_TRY_ASSIGN(impl->journal, daemon::Journal::open(impl->config.stateFolder, &unsettled));
        impl->stats = std::make_unique<daemon::Stats>(impl->config.stateFolder);
        impl->loadRoll();
        impl->reportStartupFailures(unsettled);
        for (const auto &service : impl->events->services())
            impl->deliver(service);
        // The watch holds a weak pointer, so it doesn't keep the endpoint alive, and it moves to
        // the queue because the state is touched only there. The pointer is locked again inside,
        // as the endpoint can go away while the block waits.
        if (impl->config.directory)
            impl->config.directory->watch([w = impl->weak()] {
                if (auto self = w.lock())
                    self->queue->async([w] {
                        if (auto s = w.lock())
                            s->devicesMayHaveChanged();
                    });
            });
        return {};
    });
}

// Once stopped is set, linksAllowed and wantsDial answer false. The channels are only copied on
// the queue and are closed outside it, so closing doesn't hold up the queue they report to. A
// second call, such as the destructor's after an explicit stop, closes whatever links are still
// listed.
void Endpoint::stop() {
    auto impl = impl_;
    std::vector<std::shared_ptr<link::Channel>> channels;
    impl->queue->sync([&] {
        impl->stopped = true;
        for (auto &[id, link] : impl->links)
            channels.push_back(link.channel);
    });
    for (auto &channel : channels)
        channel->close();
    // The channels end on their own threads; the queue drops them as each reports closing.
    impl->queue->sync([] {});
}

// The descriptor sits in a shared pointer so that the queued closure can be copied and still move
// it out once. If the endpoint is gone by then, it is released with the closure.
void Endpoint::attachLink(xpc::FileDescriptor socket, std::shared_ptr<link::LinkActivity> activity) {
    auto shared = std::make_shared<xpc::FileDescriptor>(std::move(socket));
    impl_->queue->async([w = impl_->weak(), shared, activity] {
        if (auto self = w.lock())
            self->attach(std::move(*shared), activity);
    });
}

bool Endpoint::linksAllowed() const {
    return impl_->queue->syncResult([impl = impl_] { return !impl->unlinked && !impl->stopped; });
}

// With no links at all this is true. One link not yet trusted makes it false, so no second dial
// starts beside it, and so does a default link. Trusted links that aren't the default don't count
// against it.
bool Endpoint::wantsDial() const {
    return impl_->queue->syncResult([impl = impl_] {
        if (impl->unlinked || impl->stopped || impl->defaultLink)
            return false;
        for (const auto &[id, link] : impl->links)
            if (!link.trusted)
                return false;
        return true;
    });
}

void Endpoint::setLinkHandler(std::function<void(bool)> handler) {
    impl_->queue->async([impl = impl_, handler = std::move(handler)] { impl->linkHandler = handler; });
}

// Ids start at 1, since client 0 in an Outgoing means the daemon itself. The client has no service
// and no account until its open request is handled.
uint64_t Endpoint::connectClient(ClientIdentity identity, EventSink sink) {
    return impl_->queue->syncResult([&, impl = impl_] {
        uint64_t id = impl->nextClient++;
        impl->clients[id] = daemon::Client{std::move(identity), {}, false, std::move(sink), {}};
        return id;
    });
}

// A call made on the queue is handled at once, ahead of blocks still waiting there; others take
// their turn.
void Endpoint::request(uint64_t client, xpc::Message request, Reply reply) {
    if (impl_->queue->isCurrent())
        return impl_->handleRequest(client, std::move(request), reply);
    auto shared = std::make_shared<xpc::Message>(std::move(request));
    impl_->queue->async([w = impl_->weak(), client, shared, reply = std::move(reply)] {
        if (auto self = w.lock())
            self->handleRequest(client, std::move(*shared), reply);
    });
}

// Goes through the same serial queue as the requests, so those queued earlier are still handled
// for a known client.
void Endpoint::disconnectClient(uint64_t client) {
    impl_->queue->async([w = impl_->weak(), client] {
        if (auto self = w.lock())
            self->disconnect(client);
    });
}

// With holding, the entitlement must be an array containing that text: ["a", "b"] grants b, but a
// plain true grants nothing. Without holding, only a boolean true counts.
bool Endpoint::Impl::hasEntitlement(const ClientIdentity &identity, const char *entitlement,
                                    const char *holding) const {
    if (identity.entitledToEverything)
        return true;
    const Value *value = identity.entitlements.find(entitlement);
    if (!value)
        return false;
    if (!holding)
        return value->asBool() == true;
    if (const auto *items = value->asArray())
        for (const auto &item : *items)
            if (item.textOr() == holding)
                return true;
    return false;
}

void Endpoint::Impl::open(uint64_t clientID, const xpc::Message &request, const Reply &reply) {
    auto it = clients.find(clientID);
    const std::string *service = request.string(proto::kService);
    if (it == clients.end() || !service || !link::isValidServiceName(*service)) {
        if (reply)
            reply(errorReply(TellisErrorBadRequest, "no such service"));
        return;
    }
    if (faults.holdOpens.count(*service)) {
        log(log::Level::Notice, "held the open of " + *service + " by " + it->second.identity.program);
        // A release calls open again from the top, so the client, which may have left by then, and
        // the hold are both checked anew.
        faults.heldOpens.push_back([this, clientID, request, reply] { open(clientID, request, reply); });
        return;
    }
    daemon::Client &client = it->second;
    client.service = *service;
    // Lacking an account isn't an error: the program still gets the devices, with an empty
    // accounts list, but no delivery follows.
    client.hasAccount = hasEntitlement(client.identity, kTellisMessagingEntitlement, service->c_str()) &&
                        !faults.noAccount.count(*service);
    Value::Array accounts;
    if (client.hasAccount)
        accounts.push_back(Value::dictionary({{"uniqueID", "local:" + *service}, {"serviceName", *service}}));
    else
        log(log::Level::Notice, client.identity.program + " has no account on " + *service);
    xpc::Message answer;
    answer.set(proto::kAccounts, Value(std::move(accounts)));
    answer.set(proto::kDevices, devicesValue());
    if (reply)
        reply(std::move(answer));
    // Comes after the reply, so the program is told its accounts before waiting events are handed
    // over.
    if (client.hasAccount)
        deliver(*service);
}

void Endpoint::Impl::disconnect(uint64_t clientID) {
    auto it = clients.find(clientID);
    if (it == clients.end())
        return;
    // Copied before the erase destroys the entry. The erase comes before deliver, so the departed
    // client can't be chosen again.
    std::string service = it->second.service;
    bool hadAccount = it->second.hasAccount;
    clients.erase(it);
    if (hadAccount)
        deliver(service); // what it had not acknowledged goes to the next program, or waits
}

// A request whose client has already disconnected is dropped without a reply.
void Endpoint::Impl::handleRequest(uint64_t client, xpc::Message request, Reply reply) {
    auto it = clients.find(client);
    if (it == clients.end())
        return;
    // A missing op becomes an empty string, matches no request and ends in the error at the
    // bottom.
    const std::string op = request.string(proto::kOp) ? *request.string(proto::kOp) : std::string();
    if (op == proto::kOpOpen)
        return open(client, request, reply);
    if (op == proto::kOpSend)
        return send(client, request, reply);
    if (op == proto::kOpAck) {
        // An acknowledgement without an event ID is ignored; neither case sends a reply.
        if (auto id = request.uint64(proto::kEventID))
            acknowledge(client, *id);
        return;
    }
    if (op == proto::kOpDevices) {
        xpc::Message answer;
        answer.set(proto::kDevices, devicesValue());
        if (reply)
            reply(std::move(answer));
        return;
    }
    if (op == proto::kOpPreferInfraWiFi) {
        log(log::Level::Info, it->second.identity.program + " prefers infrastructure Wi-Fi: " +
                                  (request.boolean(proto::kValue).value_or(false) ? "yes" : "no"));
        return;
    }
    if (op == proto::kOpStats)
        return statistics(client, reply);
    if (op == proto::kOpSyncMark)
        return syncMark(client, request);
    if (op == proto::kOpRollKeys)
        return requestRoll(reply);
    if (op == proto::kOpAbout)
        return about(client, reply);
    if (op == proto::kOpSyncPreferences)
        return syncPreferences(request, reply);
    if (op == proto::kOpFault)
        return fault(client, request, reply);
    // reply may be empty, for a request posted without waiting for an answer, so it is tested
    // before the call.
    if (reply)
        reply(errorReply(TellisErrorBadRequest, "unknown request"));
}

} // namespace tellis
