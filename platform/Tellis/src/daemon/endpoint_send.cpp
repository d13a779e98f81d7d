// Sending: what a program asks to send, accepted or refused; payloads waiting for their link; and
// each payload's one result.
#include "endpoint_impl.h"

#include "../common/protocol.h"

#include <foundation/clock.h>
#include <foundation/plist.h>
#include <foundation/uuid.h>

#include <sys/stat.h>

namespace tellis {

using namespace platform;
namespace proto = tellis::protocol;

namespace {

// Settled payloads remembered for their receipts and replies, at most.
constexpr size_t kSettledKept = 10000;

// The daemon's own service: preference syncs between the two daemons.
constexpr const char *kPreferencesService = "com.corvane.tellis.preferences";

// Both callers run it after accept() has set the guid, so the accepted line and the delivered or
// failed line of one payload end in the same guid and can be matched in the log.
std::string describe(const daemon::Outgoing &out) {
    return out.service + " " + link::payloadKindName(out.kind) + " priority " + std::to_string(out.priority) +
           " size " + std::to_string(out.size) + " " + out.guid;
}

} // namespace

// reportStartupFailures() goes by the service name because it reads a journal entry's service and
// guid, and has no Outgoing with its internal flag to look at.
bool isInternalService(const std::string &service) { return service == kPreferencesService; }
const char *preferencesService() { return kPreferencesService; }

// The checks run in order and the first that fails answers with an error. Until accept() is called
// nothing is journaled, counted or queued, so a refused send leaves no trace and gets no result
// event. After accept() the caller holds an identifier, and any later failure comes as a result
// event.
void Endpoint::Impl::send(uint64_t clientID, const xpc::Message &request, const Reply &reply) {
    auto refuse = [&](int64_t code, const std::string &text) {
        if (reply)
            reply(errorReply(code, text));
    };
    const daemon::Client &client = clients.at(clientID);
    if (!client.hasAccount)
        return refuse(TellisErrorNoAccount, "no account on the service");
    // Each refused send uses up one count: with 2 set, the next two sends that get this far are
    // refused and the third goes on. A send refused for want of an account doesn't use one.
    if (faults.refuseSends > 0) {
        --faults.refuseSends;
        return refuse(TellisErrorRefused, "the daemon refused the send");
    }
    daemon::Outgoing out;
    out.service = client.service;
    out.client = clientID;
    auto kind = link::payloadKindNamed(request.string(proto::kKind) ? *request.string(proto::kKind) : "");
    auto priority = request.int64(proto::kPriority);
    // The range is checked on the 64-bit number, before the cast to int below, so a huge value
    // can't be cut down into a valid priority.
    if (!kind || !priority || !link::isPriority(*priority))
        return refuse(TellisErrorBadRequest, "a send without a kind or priority");
    out.kind = *kind;
    out.priority = static_cast<int>(*priority);
    auto options = link::parseSendOptions(request.value()[proto::kOptions]);
    if (!options.ok())
        return refuse(TellisErrorBadRequest, options.error().localizedDescription());
    out.options = *options;

    // Exactly one destination is taken; an empty list and a list of two are both refused.
    const Value::Array *destinations = request.array(proto::kDestinations);
    if (!destinations || destinations->size() != 1 || !destinations->front().isText())
        return refuse(TellisErrorInvalidDestination, "a send names one destination");
    const std::string &destination = *destinations->front().asText();
    // An empty out.destination stands for the default paired device, and canGoNow(), carried() and
    // failAllTo() rely on that. The paired device named by its own identifier is therefore folded
    // into the empty form too; otherwise its payloads would not match the default link.
    if (destination != TellisDefaultPairedDevice) {
        const std::string prefix = kTellisFromIDPrefix;
        // rfind() from position 0 can match only at the start, so this strips a leading prefix:
        // the prefix followed by "A1" gives "A1", and a plain "A1" stays as it is.
        std::string identifier =
            destination.rfind(prefix, 0) == 0 ? destination.substr(prefix.size()) : destination;
        auto paired = config.directory ? config.directory->pairedPeer() : std::nullopt;
        if (!(paired && paired->identifier == identifier)) {
            // Any other device must have a link at this moment. The paired device needs none,
            // since its payloads may wait in outgoing.
            if (!linkTo(identifier))
                return refuse(TellisErrorInvalidDestination, "no linked device " + identifier);
            out.destination = identifier;
        }
    }

    switch (out.kind) {
    case link::PayloadKind::Message: {
        const Value *body = request.value().find(proto::kBody);
        if (!body || !body->isDictionary())
            return refuse(TellisErrorBadRequest, "a message that is not a dictionary");
        // The message is encoded here, so the size limit below applies to the binary property list
        // and not to the dictionary in memory.
        auto bytes = plist::write(*body, plist::Format::Binary);
        if (!bytes.ok())
            return refuse(TellisErrorBadRequest, bytes.error().localizedDescription());
        out.bytes = std::move(*bytes);
        break;
    }
    case link::PayloadKind::Protobuf:
        out.protobufType = request.int64(proto::kProtobufType).value_or(0);
        out.protobufIsResponse = request.boolean(proto::kProtobufIsResponse).value_or(false);
        // A missing type counts as 0. The accepted range is 0 to 65535, which fits 16 bits.
        if (out.protobufType < 0 || out.protobufType > 0xffff)
            return refuse(TellisErrorBadRequest, "a protobuf type out of range");
        // From here a protobuf is handled as plain data: its bytes come under the same key and
        // must be present.
        [[fallthrough]];
    case link::PayloadKind::Data: {
        const Data *data = request.data(proto::kData);
        if (!data)
            return refuse(TellisErrorBadRequest, "a send without its data");
        out.bytes = *data;
        break;
    }
    case link::PayloadKind::Resource: {
        out.file = request.fd(proto::kFile);
        struct stat st {};
        // Only a regular file has an st_size that tells its length, so a pipe or socket is refused
        // here.
        if (!out.file || ::fstat(out.file->get(), &st) != 0 || !S_ISREG(st.st_mode))
            return refuse(TellisErrorBadRequest, "a resource that is not a readable file");
        // The size is read once; the limit in accept(), the statistics and the payload header all
        // use this number.
        out.size = static_cast<uint64_t>(st.st_size);
        out.metadata = request.value()[proto::kMetadata];
        if (!out.metadata.isDictionary())
            out.metadata = Value::dictionary();
        out.resourceName = request.string(proto::kName) ? *request.string(proto::kName) : std::string();
        // A name that is too long is shortened, while metadata that is too long refuses the send.
        if (out.resourceName.size() > link::kMaximumResourceNameLength)
            out.resourceName.resize(link::kMaximumResourceNameLength);
        // This encoding only measures the metadata and is then dropped. The header carries the
        // dictionary itself.
        if (auto metadata = plist::write(out.metadata, plist::Format::Binary);
            !metadata.ok() || metadata->size() > link::kInlineLength)
            return refuse(TellisErrorTooLarge, "resource metadata over 64 KiB or not a property list");
        break;
    }
    }
    // Resources are left out because their limit is config.maximumResourceBytes, which accept()
    // checks and reports as a failed result. For the other kinds, a payload of exactly the maximum
    // still passes.
    if (out.kind != link::PayloadKind::Resource) {
        out.size = out.bytes.size();
        if (out.size > kTellisMaxMessageBytes)
            return refuse(TellisErrorTooLarge, "a payload over 16 MiB");
    }
    std::string guid = accept(std::move(out));
    xpc::Message answer;
    // The count comes first because operator[] would add an empty payload to outgoing if this one
    // were already settled.
    if (outgoing.count(guid) ? outgoing[guid].reportedWithoutId : false)
        answer.setBool(proto::kNoIdentifier, true);
    else
        answer.setString(proto::kIdentifier, guid);
    if (reply)
        reply(std::move(answer));
}

// Takes over a payload from send() or syncPreferences(), which must have set its size and content.
// It gives the payload its guid and sequence, journals it, and then either hands it to a link,
// leaves it waiting or schedules its failure. The outcome comes through settle(), not through the
// return value.
std::string Endpoint::Impl::accept(daemon::Outgoing out) {
    out.guid = UUID::random().uuidString();
    // The sequence orders payloads of equal priority in dispatchWaiting() and the results in
    // failAllTo().
    out.sequence = nextSequence++;
    const std::string guid = out.guid;
    // Journaled before anything is sent, so that a payload still open when the daemon ends can be
    // reported by reportStartupFailures() at the next start.
    journal->accepted(guid, out.service);
    if (!out.internal) {
        stats->accepted(out.priority, out.service, out.size);
        sentRecords.push_back(Value::dictionary({{"guid", guid},
                                                 {"service", out.service},
                                                 {"kind", link::payloadKindName(out.kind)},
                                                 {"priority", out.priority},
                                                 {"size", Value::unsignedInteger(out.size)},
                                                 {"options", link::sendOptionsValue(out.options)}}));
    }
    if (faults.withoutIdentifier > 0) {
        --faults.withoutIdentifier;
        out.reportedWithoutId = true;
    }
    log(log::Level::Info, "accepted " + describe(out));

    // The first reason that applies becomes the error. None of them stops acceptance: the payload
    // still gets its guid and then fails by a result event.
    std::optional<Error> failure;
    if (faults.failAfterAcceptance > 0) {
        --faults.failAfterAcceptance;
        failure = tellisError(TellisErrorInjectedFailure, "a test failed the payload");
    } else if (out.kind == link::PayloadKind::Resource && out.size > config.maximumResourceBytes) {
        failure = tellisError(TellisErrorTooLarge, "the file is larger than TellisMaxResourceBytes");
    } else if (out.destination.empty() && !(config.directory && config.directory->pairedPeer())) {
        // Without a paired device there is nothing to wait for. With one that is merely not
        // linked, the payload stays in outgoing until dispatchWaiting() finds it can go.
        failure = tellisError(TellisErrorNotPaired, "no paired device");
    } else if (out.options.fireAndForget && !canGoNow(out)) {
        failure = tellisError(TellisErrorNotLinked, "the device cannot be reached now");
    }
    // The timer covers both waiting and sending, and is never cancelled: if the payload was
    // settled earlier, settle() finds no entry and returns. With a time-out of 30 and
    // enforceRemoteTimeout, the header also carries an expiry 30 seconds from now; without that
    // option the time-out is kept on this side only.
    if (out.options.timeout) {
        if (out.options.enforceRemoteTimeout)
            out.expires = Clock::now().addingSeconds(*out.options.timeout);
        queue->asyncAfter(seconds(*out.options.timeout), [w = weak(), guid] {
            if (auto self = w.lock())
                self->settle(guid, false,
                             tellisError(TellisErrorTimedOut, "not confirmed within the time-out"));
        });
    }
    // The payload must be in outgoing before dispatchWaiting() runs, since that walks the map and
    // sends from there.
    outgoing[guid] = std::move(out);
    if (failure) {
        // After the reply that names the payload.
        queue->async([w = weak(), guid, failure] {
            if (auto self = w.lock())
                self->settle(guid, false, failure);
        });
    } else {
        dispatchWaiting();
    }
    return guid;
}

// Decides both whether a fire-and-forget payload fails at once and whether a waiting one is sent.
// A link that isn't trusted yet counts as no link.
bool Endpoint::Impl::canGoNow(const daemon::Outgoing &out) {
    daemon::LinkState *state = linkTo(out.destination);
    if (!state || !state->trusted)
        return false;
    // localOnly holds back only payloads for the default device: one with an empty destination
    // waits while nearby() is false, and one that names a device goes regardless.
    return !out.options.localOnly || !out.destination.empty() || nearby();
}

// Tries every payload not yet handed over, so it can be called again whenever a link or nearness
// changes. A set transfer marks a payload as handed over and keeps it from being sent twice.
void Endpoint::Impl::dispatchWaiting() {
    // These pointers lead into outgoing, so no entry may be erased before the loop below has
    // ended.
    std::vector<daemon::Outgoing *> waiting;
    for (auto &[guid, out] : outgoing)
        if (!out.transfer)
            waiting.push_back(&out);
    // Handed over by priority, so a link that comes up with payloads waiting sends the urgent first.
    std::sort(waiting.begin(), waiting.end(), [](auto *a, auto *b) {
        // Priority 300 with sequence 4, 200 with 1 and 300 with 2 go out as sequences 2, 4, 1.
        return a->priority != b->priority ? a->priority > b->priority : a->sequence < b->sequence;
    });
    for (daemon::Outgoing *out : waiting) {
        // Skips rather than stops, so a payload whose device is away doesn't hold up those for
        // other devices.
        if (!canGoNow(*out))
            continue;
        auto transfer = std::make_shared<link::OutgoingTransfer>();
        link::PayloadHeader &h = transfer->header;
        h.guid = out->guid;
        h.service = out->service;
        h.kind = out->kind;
        h.priority = out->priority;
        h.size = out->size;
        h.expires = out->expires;
        h.expectsResponse = out->options.expectsResponse;
        h.responseTo = out->options.peerResponseIdentifier;
        h.wantsReceipt = out->options.wantsReceipt;
        h.metadata = out->metadata;
        h.resourceName = out->resourceName;
        h.protobufType = out->protobufType;
        h.protobufIsResponse = out->protobufIsResponse;
        transfer->bytes = out->bytes;
        transfer->file = out->file;
        // Stored before the pointer is moved into the channel. settle() needs this copy to cancel
        // the transfer.
        out->transfer = transfer;
        linkTo(out->destination)->channel->sendPayload(std::move(transfer));
    }
}

// The first call for a guid decides its result; later ones, such as a time-out after delivery,
// find nothing and return. The guid is taken by value because callers pass the map's own key,
// which the erase below destroys.
void Endpoint::Impl::settle(std::string guid, bool success, std::optional<Error> error) {
    auto it = outgoing.find(guid);
    if (it == outgoing.end())
        return;
    daemon::Outgoing out = std::move(it->second);
    outgoing.erase(it);
    // The channel was given this same transfer object, so the flag reaches it there.
    if (out.transfer && !success)
        out.transfer->cancelled = true;
    journal->settled(guid);
    log(success ? log::Level::Info : log::Level::Notice,
        (success ? "delivered " : "failed ") + describe(out) +
            (error ? " (" + error->localizedDescription() + ")" : std::string()));
    // A preference sync is journaled and logged, but has no program waiting for a result.
    if (out.internal)
        return;
    if (success) {
        stats->delivered(out.priority, out.service, out.size);
    }
    // A receipt can come after the payload has left outgoing, so onReceipt() needs the service and
    // client kept here.
    settled[guid] = daemon::Settled{out.service, out.client, out.reportedWithoutId};
    settledOrder.push_back(guid);
    // The 10001st settled payload pushes out the oldest, and a receipt for that one is then
    // ignored.
    while (settledOrder.size() > kSettledKept) {
        settled.erase(settledOrder.front());
        settledOrder.pop_front();
    }
    Value event = Value::dictionary({{proto::kEvent, proto::kEventResult},
                                     {proto::kGuid, out.reportedWithoutId ? std::string() : guid},
                                     {proto::kSuccess, success}});
    if (error)
        event.set(proto::kError, error->toValue());
    // Holds copies of all it needs, because a test may keep it in heldResults long after this call
    // has returned.
    auto report = [w = weak(), service = out.service, event, client = out.client] {
        if (auto self = w.lock())
            self->addEvent(service, event, false, 0, client);
    };
    if (faults.holdResults)
        faults.heldResults.push_back(report);
    else
        report();
}

// The guids are gathered first because settle() erases from outgoing, which must not happen while
// it is being walked. An empty destination fails the payloads of the default device.
void Endpoint::Impl::failAllTo(const std::string &destination, const Error &error) {
    std::vector<std::pair<uint64_t, std::string>> doomed;
    for (const auto &[guid, out] : outgoing)
        if (out.destination == destination)
            doomed.emplace_back(out.sequence, guid);
    // Sorting by sequence reports the failures in the order in which the payloads were accepted.
    std::sort(doomed.begin(), doomed.end());
    for (const auto &[sequence, guid] : doomed)
        settle(guid, false, error);
}

namespace {

// Whether `link` carried the payload (it went to that peer).
bool carried(const daemon::LinkState &link, const daemon::Outgoing &out) {
    // A confirmation or failure counts only from the device the payload was addressed to, so one
    // peer can't settle another's payload. A link that is not the default must have its peer set.
    return link.isDefault ? out.destination.empty() : out.destination == link.peer->identifier;
}

} // namespace

// A guid that is no longer in outgoing, for instance because its time-out came first, is ignored.
void Endpoint::Impl::onStored(const daemon::LinkState &link, const Value &body) {
    auto it = outgoing.find(body["g"].textOr());
    if (it != outgoing.end() && carried(link, it->second))
        settle(it->first, true, std::nullopt);
}

void Endpoint::Impl::onFailed(const daemon::LinkState &link, const Value &body) {
    auto it = outgoing.find(body["g"].textOr());
    if (it == outgoing.end() || !carried(link, it->second))
        return;
    // Only these four codes pass through as the peer sent them. Any other, or none, becomes
    // TellisErrorRefused, so a program isn't told of a state that belongs to the peer, such as
    // TellisErrorNotPaired.
    int64_t code = body["c"].asInt64().value_or(TellisErrorRefused);
    if (code != TellisErrorInboxFull && code != TellisErrorTooLarge && code != TellisErrorTimedOut &&
        code != TellisErrorBadRequest)
        code = TellisErrorRefused;
    settle(it->first, false, tellisError(code, "the paired device refused the payload"));
}

// Looks in settled, not in outgoing, so a receipt for a payload without a result yet is dropped.
void Endpoint::Impl::onReceipt(const daemon::LinkState &, const Value &body) {
    const std::string guid = body["g"].textOr();
    auto it = settled.find(guid);
    if (it == settled.end())
        return;
    daemon::Settled s = it->second;
    Value event = Value::dictionary({{proto::kEvent, proto::kEventReceipt},
                                     {proto::kGuid, s.reportedWithoutId ? std::string() : guid},
                                     {proto::kContext, Value::dictionary()}});
    switch (faults.receipts) {
    case daemon::Faults::Receipts::Drop:
        log(log::Level::Info, "a test dropped the receipt of " + guid);
        return;
    case daemon::Faults::Receipts::Delay:
        // The service, client and event are captured by value, so the delayed receipt still
        // arrives if the settled entry has been pushed out meanwhile.
        queue->asyncAfter(seconds(faults.receiptDelay), [w = weak(), s, event] {
            if (auto self = w.lock())
                self->addEvent(s.service, event, false, 0, s.client);
        });
        return;
    case daemon::Faults::Receipts::Deliver:
        addEvent(s.service, event, false, 0, s.client);
        return;
    }
}

void Endpoint::Impl::reportStartupFailures(const std::vector<daemon::JournalEntry> &unsettled) {
    for (const auto &entry : unsettled) {
        // Marked as settled before the event is added, so that the next start doesn't report the
        // same payload again.
        journal->settled(entry.guid);
        if (isInternalService(entry.service))
            continue;
        log(log::Level::Notice,
            "failed " + entry.service + " " + entry.guid + ": the daemon ended before it was confirmed");
        Value event = Value::dictionary(
            {{proto::kEvent, proto::kEventResult},
             {proto::kGuid, entry.guid},
             {proto::kSuccess, false},
             {proto::kError,
              tellisError(TellisErrorDaemonRestarted, "the daemon ended before the payload was confirmed")
                  .toValue()}});
        // The client is given as 0, since the entry names only a service and no client of this run
        // sent the payload.
        addEvent(entry.service, event, false, 0, 0);
    }
}

} // namespace tellis
