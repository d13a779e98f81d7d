// Links: the hello exchange, trust, what a link's control frames do, and the device list.
#include "endpoint_impl.h"

#include "../common/protocol.h"

namespace tellis {

using namespace platform;
namespace proto = tellis::protocol;

namespace {

// Unknown peers that may be linked at once.
constexpr size_t kMaximumForeignLinks = 4;
// A peer that has not finished the hello exchange by then is dropped.
constexpr double kHelloTimeoutSeconds = 10;

} // namespace

// Opens a link on a fresh socket and starts the handshake. The link goes through hello, then
// proof, then trust; until trust it carries no other control frames. The entry in links is keyed
// by a number that later callbacks look up again, because the link may be gone by the time they
// run.
void Endpoint::Impl::attach(xpc::FileDescriptor socket, std::shared_ptr<link::LinkActivity> activity) {
    if (stopped || unlinked) {
        if (activity)
            activity->close();
        return; // the socket closes as it goes
    }
    // Made before the entry in links, so a failure leaves no half-built link behind.
    auto nonce = link::makeNonce();
    if (!nonce.ok()) {
        log(log::Level::Error, "cannot open a link: " + nonce.error().localizedDescription());
        return;
    }
    const uint64_t id = nextLink++;
    daemon::LinkState &state = links[id];
    state.id = id;
    state.self = link::Hello{config.directory ? config.directory->localIdentifier() : config.name, *nonce};
    auto w = weak();
    // What a link's threads hand over runs on a turn of the queue when it is idle, else after what
    // it runs.
    auto onQueue = [w](auto work) {
        auto self = w.lock();
        if (!self)
            return;
        if (Queue::Turn turn = self->queue->takeTurnIfIdle())
            return work(*self);
        self->queue->async([w, work = std::move(work)]() mutable {
            if (auto s = w.lock())
                work(*s);
        });
    };
    link::Channel::Handlers handlers;
    handlers.control = [onQueue, id](link::Frame frame) {
        onQueue([id, frame = std::move(frame)](Impl &s) mutable { s.onControl(id, std::move(frame)); });
    };
    handlers.payload = [onQueue, id](link::IncomingPayload payload) {
        onQueue([id, payload = std::move(payload)](Impl &s) mutable { s.onPayload(id, std::move(payload)); });
    };
    handlers.refused = [onQueue, id](std::string guid, Error error) {
        onQueue([id, guid, error](Impl &s) {
            if (auto it = s.links.find(id); it != s.links.end())
                s.refuseIncoming(it->second, guid, error);
        });
    };
    // The sender's own file broke off partway, so the outgoing payload is settled as failed
    // without waiting for an answer from the peer.
    handlers.abandoned = [onQueue](std::string guid) {
        onQueue([guid](Impl &s) {
            s.settle(guid, false,
                     tellisError(TellisErrorBadRequest, "the file could not be read to its end"));
        });
    };
    handlers.closed = [onQueue, id](std::string reason) {
        onQueue([id, reason](Impl &s) { s.onClosed(id, reason); });
    };
    link::Channel::Config channelConfig{config.name, stagingFolder, config.maximumResourceBytes, activity};
    state.channel = link::Channel::start(std::move(socket), channelConfig, std::move(handlers));
    // Goes out first, since the peer closes a link on which a proof or any other frame comes
    // before the hello.
    state.channel->send(link::FrameType::Hello, link::helloBody(state.self));
    // Link numbers only count up, so the timer cannot hit a later link by mistake. It finds
    // nothing if the link has closed and leaves it alone if it is trusted.
    queue->asyncAfter(seconds(kHelloTimeoutSeconds), [w, id] {
        if (auto self = w.lock())
            if (auto it = self->links.find(id); it != self->links.end() && !it->second.trusted)
                self->closeLink(id, "no hello exchange in time");
    });
}

// Erases the link's entry, so a LinkState reference held by the caller is dead afterwards; that is
// why callers return straight away or stop using it. The channel's own closed callback may still
// arrive later and then finds no entry.
void Endpoint::Impl::closeLink(uint64_t id, const std::string &reason) {
    auto it = links.find(id);
    if (it == links.end())
        return;
    log(log::Level::Notice, "closing a link: " + reason);
    it->second.channel->close();
    // Gone from now on, not from when the channel's threads notice: what is sent next waits.
    onClosed(id, reason);
}

void Endpoint::Impl::onControl(uint64_t id, link::Frame frame) {
    auto it = links.find(id);
    if (it == links.end())
        return;
    daemon::LinkState &state = it->second;
    // Hello and proof are the two frames taken before trust. Their handlers check the order
    // themselves.
    if (frame.type == link::FrameType::Hello)
        return onHello(state, frame.body);
    if (frame.type == link::FrameType::Proof)
        return onProof(state, frame.body);
    if (!state.trusted)
        return closeLink(id, std::string("a ") + link::frameTypeName(frame.type) +
                                 " frame before the hello exchange");
    switch (frame.type) {
    case link::FrameType::Stored:
        return onStored(state, frame.body);
    case link::FrameType::Failed:
        return onFailed(state, frame.body);
    case link::FrameType::Receipt:
        return onReceipt(state, frame.body);
    case link::FrameType::Roll:
        return onRoll(state, frame.body);
    case link::FrameType::AboutRequest:
        return onAboutRequest(state, frame.body);
    case link::FrameType::AboutAnswer:
        return onAboutAnswer(frame.body);
    case link::FrameType::Nearby:
        if (state.isDefault) {
            // A frame without the flag counts as nearby.
            state.peerNearby = frame.body["nearby"].asBool().value_or(true);
            devicesMayHaveChanged();
            dispatchWaiting();
        }
        return;
    default:
        return;
    }
}

// Learns who the peer claims to be and answers with proofs. Nothing is believed yet: paired only
// records the claim, and onProof decides whether it holds.
void Endpoint::Impl::onHello(daemon::LinkState &state, const Value &body) {
    if (state.peer)
        return closeLink(state.id, "a second hello");
    auto hello = link::parseHello(body);
    if (!hello.ok())
        return closeLink(state.id, hello.error().localizedDescription());
    // Matches a device that has reached itself, or a peer with the same identifier.
    if (hello->identifier == state.self.identifier)
        return closeLink(state.id, "a peer with this device's own identifier");
    state.peer = *hello;
    std::optional<PairedPeer> paired = config.directory ? config.directory->pairedPeer() : std::nullopt;
    std::vector<Data> proofs;
    if (paired && paired->identifier == hello->identifier) {
        state.paired = paired;
        auto current = config.directory->key(paired->pairingID, false);
        if (!current.ok()) {
            log(log::Level::Error, "no pairing key for the paired device " + hello->identifier);
            return closeLink(state.id, "no pairing key");
        }
        // The order is fixed, current key first and next key second, because reconcileRoll reads
        // the matching position as its meaning.
        state.keys.push_back(*current);
        if (auto next = config.directory->key(paired->pairingID, true); next.ok())
            state.keys.push_back(*next);
        // One proof per key held. In the middle of a key roll the two sides may share only one of
        // their keys, and this lets them still find it.
        for (const auto &key : state.keys)
            proofs.push_back(link::proof(key, state.self, *state.peer));
    } else {
        // Counts unknown peers already trusted. With four of them linked, a fifth is turned away
        // here.
        size_t foreign = 0;
        for (const auto &[id, other] : links)
            foreign += other.trusted && !other.isDefault;
        if (foreign >= kMaximumForeignLinks)
            return closeLink(state.id, "too many unknown peers");
    }
    // Sent even when the list is empty, as for an unknown peer, because the other side trusts a
    // link only once a proof frame has arrived.
    state.channel->send(link::FrameType::Proof, link::proofBody(proofs));
}

void Endpoint::Impl::onProof(daemon::LinkState &state, const Value &body) {
    if (!state.peer || state.trusted)
        return closeLink(state.id, "a proof out of turn");
    auto proofs = link::parseProofs(body);
    if (!proofs.ok())
        return closeLink(state.id, proofs.error().localizedDescription());
    // An unknown peer makes no claim that needs proving, so it is accepted as a non-default link
    // whatever its proofs say.
    if (!state.paired) {
        trust(state, false);
        return;
    }
    // The identities are in the opposite order to those in onHello: the peer made its proofs with
    // itself first. A proof sent from here and echoed back is therefore computed over different
    // input.
    auto agreed = link::matchingKey(state.keys, *proofs, *state.peer, state.self);
    if (!agreed) {
        log(log::Level::Error, "refused a link from " + state.peer->identifier +
                                   ": it claims to be the paired device without proof of the pairing key");
        return closeLink(state.id, "no proof of the pairing key");
    }
    // Has to come before trust, which calls advanceRoll: the roll must first be completed, dropped
    // or put back to proposed.
    reconcileRoll(state, *agreed);
    trust(state, true);
}

// Turns a finished handshake into a usable link, then releases what was waiting for it: a key
// roll, stored receipts and queued payloads. isDefault marks the link with the paired device, of
// which one at a time is kept.
void Endpoint::Impl::trust(daemon::LinkState &state, bool isDefault) {
    state.trusted = true;
    state.isDefault = isDefault;
    state.channel->acceptPayloads();
    if (isDefault) {
        if (defaultLink && defaultLink != state.id) {
            // The peer came back on a new link: the old one is gone with it.
            uint64_t old = defaultLink;
            // Cleared before closing, so onClosed does not take this for the loss of the paired
            // device: linkHandler hears no false, and those waiting for an about answer keep
            // waiting.
            defaultLink = 0;
            closeLink(old, "replaced by a new link");
        }
        defaultLink = state.id;
        log(log::Level::Notice, "linked with the paired device " + state.peer->identifier);
        if (!localNearby)
            state.channel->send(link::FrameType::Nearby, Value::dictionary({{"nearby", false}}));
        if (linkHandler)
            linkHandler(true);
        // Needs defaultLink to be set already, since it finds its link through linkTo with an
        // empty destination.
        advanceRoll();
    } else {
        log(log::Level::Notice, "linked with the unknown device " + state.peer->identifier);
    }
    // Receipts that waited for this peer.
    std::erase_if(pendingReceipts, [&](const auto &receipt) {
        if (receipt.first != state.peer->identifier)
            return false;
        state.channel->send(link::FrameType::Receipt, Value::dictionary({{"g", receipt.second}}));
        return true;
    });
    devicesMayHaveChanged();
    dispatchWaiting();
}

// Reached from closeLink and from the channel itself, in either order; the second call finds no
// entry and does nothing.
void Endpoint::Impl::onClosed(uint64_t id, const std::string &reason) {
    auto it = links.find(id);
    if (it == links.end())
        return;
    // Moved out and erased first, so that whatever the steps below call no longer sees this link.
    daemon::LinkState state = std::move(it->second);
    links.erase(it);
    if (state.trusted)
        log(log::Level::Notice, "link with " + state.peer->identifier + " ended: " + reason);
    if (!state.trusted)
        return;
    const bool wasDefault = state.isDefault && defaultLink == id;
    if (wasDefault)
        defaultLink = 0;
    // An empty destination stands for the paired device, as in linkTo.
    failAllTo(wasDefault ? std::string() : state.peer->identifier,
              tellisError(TellisErrorDisconnected, "the link ended before the payload was confirmed"));
    if (wasDefault) {
        for (auto &[about, reply] : aboutWaiters)
            reply(errorReply(TellisErrorNotLinked, "the paired device went away"));
        aboutWaiters.clear();
        if (linkHandler)
            linkHandler(false);
    }
    devicesMayHaveChanged();
    // The channel's threads are joined outside this block, which one of them may have queued.
    queue->async([channel = state.channel] {});
}

// An empty destination means the paired device, and any other is matched among unknown peers only.
// Asking for the paired device by its own identifier therefore gives null. The pointer is good
// only until the link closes.
daemon::LinkState *Endpoint::Impl::linkTo(const std::string &destination) {
    if (destination.empty()) {
        auto it = links.find(defaultLink);
        return it == links.end() ? nullptr : &it->second;
    }
    for (auto &[id, state] : links)
        if (state.trusted && !state.isDefault && state.peer->identifier == destination)
            return &state;
    return nullptr;
}

// Both ends must report being nearby, and without a default link the answer is false.
bool Endpoint::Impl::nearby() const {
    auto it = links.find(defaultLink);
    return it != links.end() && localNearby && it->second.peerNearby;
}

Value Endpoint::Impl::devicesValue() const {
    Value::Array devices;
    auto device = [](const std::string &identifier, const std::string &name, const std::string &model,
                     bool paired, bool connected, bool near) {
        return Value::dictionary({{"identifier", identifier},
                                  {"name", name},
                                  {"model", model},
                                  {"defaultPaired", paired},
                                  {"connected", connected},
                                  {"nearby", near},
                                  {"fromID", std::string(kTellisFromIDPrefix) + identifier}});
    };
    // The paired device is listed even when it is not linked, with connected false. Unknown peers
    // appear only while linked, and their name and model stay empty.
    if (auto paired = config.directory ? config.directory->pairedPeer() : std::nullopt)
        devices.push_back(device(paired->identifier, paired->name, paired->model, true,
                                 links.count(defaultLink) > 0, nearby()));
    for (const auto &[id, state] : links)
        if (state.trusted && !state.isDefault)
            devices.push_back(device(state.peer->identifier, "", "", false, true, true));
    return Value(std::move(devices));
}

void Endpoint::Impl::devicesMayHaveChanged() {
    // A link from a device that is no longer the paired one is no longer trusted as it.
    if (auto it = links.find(defaultLink); it != links.end()) {
        auto paired = config.directory ? config.directory->pairedPeer() : std::nullopt;
        // closeLink leads back into this method through onClosed. By then defaultLink is 0, so the
        // inner call goes straight on to announce the new list, and the outer one finds it
        // unchanged and stops.
        if (!paired || paired->identifier != it->second.peer->identifier)
            closeLink(defaultLink, "the device is no longer the paired device");
    }
    Value devices = devicesValue();
    std::vector<Value> list = devices.asArray() ? *devices.asArray() : std::vector<Value>{};
    if (list == lastDevices)
        return;
    // Kept so that programs hear of real changes only; many callers run this merely in case
    // something changed.
    lastDevices = list;
    xpc::Message event;
    event.setString(proto::kEvent, proto::kEventDevices);
    event.set(proto::kDevices, devices);
    for (auto &[id, client] : clients)
        if (client.hasAccount && client.sink)
            client.sink(event);
}

void Endpoint::Impl::setNearby(bool on) {
    if (localNearby == on)
        return;
    localNearby = on;
    // The peer needs to know as well, since its own nearby answer depends on both sides.
    if (auto state = linkTo(""))
        state->channel->send(link::FrameType::Nearby, Value::dictionary({{"nearby", on}}));
    devicesMayHaveChanged();
    dispatchWaiting();
}

void Endpoint::Impl::setUnlinked(bool on) {
    unlinked = on;
    if (!on)
        return;
    // The numbers are copied first because closeLink erases from links, which would upset a loop
    // over it.
    std::vector<uint64_t> ids;
    for (const auto &[id, state] : links)
        ids.push_back(id);
    for (uint64_t id : ids)
        closeLink(id, "a test unlinked the device");
}

} // namespace tellis
