// Receiving: incoming payloads taken in (or refused), and every event of a service handed to its
// programs until one acknowledges it.
#include "endpoint_impl.h"

#include "../common/protocol.h"

#include <foundation/clock.h>
#include <foundation/files.h>
#include <foundation/plist.h>
#include <foundation/uuid.h>

namespace tellis {

using namespace platform;
namespace proto = tellis::protocol;

namespace {

// Takes payloads from a link, keeps each as a stored event, and hands it to one program at a time
// until that program acknowledges it. onPayload checks and stores, addEvent records, deliver picks
// a program, and acknowledge removes the event and sends any receipt. The events store holds what
// is kept, owner says which client has an event in hand, and preferredClient which one should get
// it. The sender is told Stored only after the event is recorded, and the file of a resource stays
// until the event is acknowledged or expires.
constexpr size_t kInboxPayloads = 1000;
// 256 shifted left by 20 is 268435456 bytes, or 256 MiB, counted per service.
constexpr uint64_t kInboxBytes = 256ull << 20;
// Beyond this many receipts for absent peers, further ones are not kept.
constexpr size_t kPendingReceipts = 1000;

} // namespace

// The guid lets the sender find the payload this refusal is about, and the error's code tells it
// why.
void Endpoint::Impl::refuseIncoming(daemon::LinkState &state, const std::string &guid, const Error &error) {
    log(log::Level::Notice, "refused incoming " + guid + ": " + error.localizedDescription());
    state.channel->send(link::FrameType::Failed, Value::dictionary({{"g", guid}, {"c", error.code()}}));
}

// Each way out answers the sender with Stored or Failed, except when the link has already gone.
// The order matters: expiry, duplicates, internal services and limits are settled before anything
// is stored.
void Endpoint::Impl::onPayload(uint64_t id, link::IncomingPayload payload) {
    const link::PayloadHeader &h = payload.header;
    // Does nothing for payloads that came without a staging file.
    auto dropStaging = [&] {
        if (!payload.stagingPath.empty())
            (void)files::removeItem(payload.stagingPath);
    };
    auto it = links.find(id);
    if (it == links.end())
        return dropStaging();
    daemon::LinkState &state = it->second;
    const std::string description = h.service + " " + link::payloadKindName(h.kind) + " priority " +
                                    std::to_string(h.priority) + " size " + std::to_string(h.size) + " " +
                                    h.guid;
    if (h.expires && Clock::now() > *h.expires) {
        log(log::Level::Notice, "dropped late " + description);
        dropStaging();
        return refuseIncoming(state, h.guid,
                              tellisError(TellisErrorTimedOut, "the payload came after its time-out"));
    }
    // A second copy suggests the first answer was lost, so it is confirmed again but not delivered
    // again.
    if (events->seen(h.guid)) {
        log(log::Level::Info, "dropped a second copy of " + description);
        dropStaging();
        state.channel->send(link::FrameType::Stored, Value::dictionary({{"g", h.guid}}));
        return;
    }
    if (isInternalService(h.service)) {
        // Stays an error unless the payload is a message from the paired device and a handler for
        // preferences is set. The same payload from an unknown peer is thus refused.
        Status applied = tellisError(TellisErrorBadRequest, "not a preference sync");
        if (state.isDefault && h.kind == link::PayloadKind::Message && config.applyPreferences)
            if (auto request = plist::readValue(payload.bytes); request.ok())
                applied = config.applyPreferences(*request);
        dropStaging();
        events->noteSeen(h.guid);
        if (!applied.ok())
            return refuseIncoming(state, h.guid, applied.error());
        state.channel->send(link::FrameType::Stored, Value::dictionary({{"g", h.guid}}));
        return;
    }
    // With 1000 events held, the next is refused; a payload that brings the total to exactly 256
    // MiB still fits. The guid is not noted as seen here, so the same payload can come again once
    // there is room.
    if (events->incomingCount(h.service) >= kInboxPayloads ||
        events->incomingBytes(h.service) + h.size > kInboxBytes) {
        dropStaging();
        return refuseIncoming(state, h.guid,
                              tellisError(TellisErrorInboxFull, "the service's inbox is full"));
    }

    // The payload's own guid serves as the identifier a response refers to. fromPeer and
    // wantsReceipt are for acknowledge, which reads them back when the link may be long gone.
    Value event = Value::dictionary(
        {{proto::kEvent, proto::kEventIncoming},
         {proto::kKind, link::payloadKindName(h.kind)},
         {proto::kGuid, h.guid},
         {proto::kService, h.service},
         {proto::kFromID, std::string(kTellisFromIDPrefix) + state.peer->identifier},
         {"fromPeer", state.peer->identifier},
         {"wantsReceipt", h.wantsReceipt},
         {proto::kContext, Value::dictionary({{proto::kOutgoingResponseIdentifier, h.guid},
                                              {proto::kIncomingResponseIdentifier, h.responseTo},
                                              {proto::kExpectsPeerResponse, h.expectsResponse}})}});
    if (h.expires)
        event.set("expires", Value(*h.expires));
    switch (h.kind) {
    case link::PayloadKind::Message: {
        auto body = plist::readValue(payload.bytes);
        if (!body.ok() || !body->isDictionary())
            return refuseIncoming(state, h.guid,
                                  tellisError(TellisErrorBadRequest, "a message that is not a dictionary"));
        event.set(proto::kBody, std::move(*body));
        break;
    }
    case link::PayloadKind::Protobuf:
        event.set(proto::kProtobufType, h.protobufType);
        event.set(proto::kProtobufIsResponse, h.protobufIsResponse);
        [[fallthrough]];
    case link::PayloadKind::Data:
        event.set(proto::kData, Value(std::move(payload.bytes)));
        break;
    case link::PayloadKind::Resource: {
        // Each payload has a folder named by its guid, so files with equal names do not collide
        // and clean-up needs only the service and the guid.
        const std::string folder = incomingFolder + "/" + h.service + "/" + h.guid;
        const std::string path = folder + "/" + link::incomingResourceName(h.resourceName);
        // Each step runs only if the one before succeeded, so placed ends up holding the first
        // failure.
        Status placed = files::createFolder(incomingFolder + "/" + h.service, true, 0700);
        if (placed.ok())
            placed = files::createFolder(folder, false, 0700);
        if (placed.ok())
            placed = files::moveItem(payload.stagingPath, path);
        if (!placed.ok()) {
            log(log::Level::Error,
                "cannot store incoming " + description + ": " + placed.error().localizedDescription());
            dropStaging();
            (void)files::removeItem(folder);
            return refuseIncoming(state, h.guid,
                                  tellisError(TellisErrorRefused, "the file cannot be stored"));
        }
        event.set(proto::kPath, path);
        event.set(proto::kMetadata, h.metadata);
        break;
    }
    }
    // A response goes first to the client that sent the original, if that was for the same
    // service. Zero means no preference.
    uint64_t preferred = 0;
    if (!h.responseTo.empty())
        if (auto s = settled.find(h.responseTo); s != settled.end() && s->second.service == h.service)
            preferred = s->second.client;
    events->noteSeen(h.guid);
    if (addEvent(h.service, std::move(event), true, h.size, preferred) == 0) {
        if (h.kind == link::PayloadKind::Resource)
            (void)files::removeItem(incomingFolder + "/" + h.service + "/" + h.guid);
        return refuseIncoming(state, h.guid, tellisError(TellisErrorRefused, "the payload cannot be stored"));
    }
    log(log::Level::Info, "received " + description);
    // Sent last, after addEvent has recorded the payload, because it tells the sender that the
    // payload has been taken over.
    state.channel->send(link::FrameType::Stored, Value::dictionary({{"g", h.guid}}));
}

uint64_t Endpoint::Impl::addEvent(const std::string &service, Value event, bool incoming, uint64_t bytes,
                                  uint64_t preferred) {
    uint64_t id = events->add(service, std::move(event), incoming, bytes);
    if (id == 0)
        return 0;
    // Set before deliver, which consults it at once.
    if (preferred)
        preferredClient[id] = preferred;
    deliver(service);
    return id;
}

// Hands out every event of the service that no client holds. It can be called at any time, since
// events already in owner are skipped.
void Endpoint::Impl::deliver(const std::string &service) {
    std::vector<uint64_t> candidates;
    for (const auto &[id, client] : clients)
        if (client.hasAccount && client.service == service && client.sink)
            candidates.push_back(id);
    auto pending = events->eventsOf(service);
    if (candidates.empty()) {
        bool waiting = false;
        for (const auto *e : pending)
            waiting = waiting || !owner.count(e->id);
        // With no program to take them, waiting events are only announced, and they stay stored
        // for a later call.
        if (waiting && config.announcePending)
            config.announcePending(service);
        return;
    }
    // Collected here and removed after the loop, because pending holds pointers into the store
    // that done could invalidate.
    std::vector<uint64_t> expired;
    for (const daemon::StoredEvent *e : pending) {
        if (owner.count(e->id))
            continue;
        if (auto expires = e->event["expires"].asDate(); expires && Clock::now() > *expires) {
            expired.push_back(e->id);
            continue;
        }
        // The first candidate takes the event unless the preferred client is also connected. With
        // candidates 3 and 7, a preference for 7 picks 7, and a preference for 9 falls back to 3.
        uint64_t chosen = candidates.front();
        if (auto p = preferredClient.find(e->id);
            p != preferredClient.end() &&
            std::find(candidates.begin(), candidates.end(), p->second) != candidates.end())
            chosen = p->second;
        // Recorded before the sink is called, so the event already counts as taken if the call
        // leads back here.
        owner[e->id] = chosen;
        daemon::Client &client = clients[chosen];
        client.inFlight.insert(e->id);
        xpc::Message message(e->event);
        message.setUInt64(proto::kEventID, e->id);
        client.sink(std::move(message));
    }
    for (uint64_t id : expired) {
        const daemon::StoredEvent *e = events->find(id);
        log(log::Level::Notice, "dropped late " + e->service + " " + e->event[proto::kGuid].textOr());
        // The folder goes before done, since its path is built from the event that done removes.
        if (e->event.contains(proto::kPath))
            (void)files::removeItem(incomingFolder + "/" + e->service + "/" +
                                    e->event[proto::kGuid].textOr());
        preferredClient.erase(id);
        events->done(id);
    }
}

void Endpoint::Impl::acknowledge(uint64_t clientID, uint64_t eventID) {
    auto o = owner.find(eventID);
    // Only the client that holds the event can finish it; a late or repeated acknowledgement is
    // ignored.
    if (o == owner.end() || o->second != clientID)
        return;
    owner.erase(o);
    preferredClient.erase(eventID);
    if (auto c = clients.find(clientID); c != clients.end())
        c->second.inFlight.erase(eventID);
    const daemon::StoredEvent *e = events->find(eventID);
    if (!e)
        return;
    const Value &event = e->event;
    if (e->incoming) {
        const std::string guid = event[proto::kGuid].textOr();
        if (event.contains(proto::kPath))
            (void)files::removeItem(incomingFolder + "/" + e->service + "/" + guid);
        // The receipt goes out now, when a program has taken the payload, and not when it was
        // stored. An injected event carries no such flag and sends none.
        if (event["wantsReceipt"].asBool() == true) {
            const std::string peer = event["fromPeer"].textOr();
            daemon::LinkState *state = nullptr;
            for (auto &[id, l] : links)
                if (l.trusted && l.peer->identifier == peer)
                    state = &l;
            if (state)
                state->channel->send(link::FrameType::Receipt, Value::dictionary({{"g", guid}}));
            else if (pendingReceipts.size() < kPendingReceipts)
                pendingReceipts.emplace_back(peer, guid);
        }
    }
    // Comes last because event refers to the stored copy used above.
    events->done(eventID);
}

// Feeds a made-up payload into the same path as a received one, but without a link: there is no
// duplicate check, inbox limit or expiry.
void Endpoint::Impl::inject(const Value &request, const Reply &reply) {
    const std::string service = request[proto::kService].textOr();
    const std::string fromID = request[proto::kFromID].textOr();
    auto kind = link::payloadKindNamed(request[proto::kKind].textOr("message"));
    if (!link::isValidServiceName(service) || fromID.empty() || !kind) {
        if (reply)
            reply(errorReply(TellisErrorBadRequest,
                             "an injected payload needs a service, a sender and a kind"));
        return;
    }
    const std::string guid = UUID::random().uuidString();
    Value event = Value::dictionary(
        {{proto::kEvent, proto::kEventIncoming},
         {proto::kKind, link::payloadKindName(*kind)},
         {proto::kGuid, guid},
         {proto::kService, service},
         {proto::kFromID, fromID},
         {proto::kContext, Value::dictionary({{proto::kOutgoingResponseIdentifier, guid}})}});
    uint64_t bytes = 0;
    for (const char *key : {proto::kBody, proto::kData, proto::kPath, proto::kMetadata, proto::kProtobufType,
                            proto::kProtobufIsResponse})
        if (const Value *v = request.find(key)) {
            event.set(key, *v);
            // Only values that are raw data count towards the inbox size; a body or a path adds
            // nothing.
            bytes += v->asData() ? v->asData()->size() : 0;
        }
    addEvent(service, std::move(event), true, bytes, 0);
    xpc::Message answer;
    answer.setString(proto::kGuid, guid);
    if (reply)
        reply(std::move(answer));
}

} // namespace tellis
