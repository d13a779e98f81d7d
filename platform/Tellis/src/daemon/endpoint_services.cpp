// The daemon's services beside sending: delivery statistics and the initial-sync marks, the paired
// device's about information, preference syncs, and the faults tests switch on.
#include "endpoint_impl.h"

#include "../common/protocol.h"

#include <foundation/plist.h>

namespace tellis {

using namespace platform;
namespace proto = tellis::protocol;

namespace {

// 1,048,576 bytes, measured on the encoded property list; exactly that many still pass.
constexpr size_t kMaximumPreferenceSync = 1u << 20;

xpc::Message okReply() {
    xpc::Message reply;
    reply.setBool(proto::kOk, true);
    return reply;
}

bool plainDomain(const std::string &domain) {
    return link::isValidServiceName(domain); // letters, digits, ".", "-", "_"; never a path
}

} // namespace

// A program without the entitlement gets an empty dictionary instead of an error, and only the log
// tells the two cases apart.
void Endpoint::Impl::statistics(uint64_t clientID, const Reply &reply) {
    const daemon::Client &client = clients.at(clientID);
    xpc::Message answer;
    if (!hasEntitlement(client.identity, kTellisLocalPairingEntitlement)) {
        log(log::Level::Error, client.identity.program +
                                   " asked for delivery statistics without the entitlement " +
                                   kTellisLocalPairingEntitlement);
        answer.set(proto::kStats, Value::dictionary());
    } else {
        // An answer set by a test replaces the real counts until the "statistics" fault is sent
        // again without one.
        answer.set(proto::kStats, faults.statistics ? *faults.statistics : stats->snapshot());
    }
    if (reply)
        reply(std::move(answer));
}

// The marks are only logged: they change no state and get no reply. A mark other than "started" or
// "completed" is dropped silently.
void Endpoint::Impl::syncMark(uint64_t clientID, const xpc::Message &request) {
    const daemon::Client &client = clients.at(clientID);
    if (!hasEntitlement(client.identity, kTellisLocalPairingEntitlement)) {
        log(log::Level::Error, client.identity.program + " marked the initial sync without the entitlement " +
                                   kTellisLocalPairingEntitlement);
        return;
    }
    const std::string mark = request.string(proto::kMark) ? *request.string(proto::kMark) : std::string();
    if (mark == "started")
        log(log::Level::Notice, "initial local sync started");
    else if (mark == "completed")
        log(log::Level::Notice,
            std::string("initial local sync completed") +
                (request.boolean(proto::kSuccess).value_or(false) ? "" : " without success"));
}

// Replies at once with an error or a test's answer, or keeps the reply in aboutWaiters until
// onAboutAnswer() gets the peer's answer. The entitlement is checked before the faults, so a
// test's answer doesn't go to a program without it.
void Endpoint::Impl::about(uint64_t clientID, const Reply &reply) {
    const daemon::Client &client = clients.at(clientID);
    if (!hasEntitlement(client.identity, kFarloSystemSettingsEntitlement, "about")) {
        log(log::Level::Error,
            client.identity.program + " asked for the about information without the entitlement");
        if (reply)
            reply(
                errorReply(TellisErrorNotEntitled, "the program may not read the paired device's settings"));
        return;
    }
    xpc::Message answer;
    // Any mode but Ask ends here without touching the link, so a test can have an answer with no
    // device linked.
    switch (faults.about) {
    case daemon::Faults::About::Answer:
        answer.set(proto::kAbout, faults.aboutAnswer);
        if (reply)
            reply(std::move(answer));
        return;
    case daemon::Faults::About::Error:
        if (reply)
            reply(errorReply(TellisErrorRefused, "the paired device's settings answered with an error"));
        return;
    case daemon::Faults::About::Silent:
        return; // never answered
    case daemon::Faults::About::Ask:
        break;
    }
    // The empty name asks for the default link, the one to the paired device.
    daemon::LinkState *state = linkTo("");
    if (!state) {
        if (reply)
            reply(errorReply(TellisErrorNotLinked, "the paired device is not linked"));
        return;
    }
    // The peer sends this id back with its answer, which is how several requests in flight find
    // their own replies.
    uint64_t id = nextAbout++;
    // Kept before the request is sent, so the answer can't come before its waiter exists. Without
    // a reply the request still goes out, and its answer finds no waiter.
    if (reply)
        aboutWaiters[id] = reply;
    state->channel->send(link::FrameType::AboutRequest,
                         Value::dictionary({{"id", Value::unsignedInteger(id)}}));
}

// The peer's side of about(). Only the default link is answered; a request over another link gets
// no frame back.
void Endpoint::Impl::onAboutRequest(daemon::LinkState &state, const Value &body) {
    if (!state.isDefault)
        return;
    Value info = config.aboutInfo ? config.aboutInfo() : Value::dictionary();
    // The id is returned just as it came, since onAboutAnswer() on the asking side looks it up by
    // that value.
    state.channel->send(link::FrameType::AboutAnswer,
                        Value::dictionary({{"id", body["id"]}, {"about", info}}));
}

void Endpoint::Impl::onAboutAnswer(const Value &body) {
    auto it = aboutWaiters.find(body["id"].asUInt64().value_or(0));
    if (it == aboutWaiters.end())
        return;
    // Taken out of the map before it is called, so a second answer with the same id finds nothing
    // and each request is answered once at most.
    Reply reply = std::move(it->second);
    aboutWaiters.erase(it);
    const Value &info = body["about"];
    if (!info.isDictionary())
        return reply(errorReply(TellisErrorRefused, "the paired device's settings gave no answer"));
    xpc::Message answer;
    answer.set(proto::kAbout, info);
    reply(std::move(answer));
}

// The ok reply means that the sync was accepted, not that it reached the peer. Its later outcome
// is only logged, because settle() sends no event for internal payloads.
void Endpoint::Impl::syncPreferences(const xpc::Message &request, const Reply &reply) {
    const Value &sync = request.value()["request"];
    const std::string domain = sync["domain"].textOr();
    auto refuse = [&](const std::string &why) {
        log(log::Level::Error, "refused a preference sync: " + why);
        if (reply)
            reply(errorReply(TellisErrorBadRequest, why));
    };
    if (!plainDomain(domain))
        return refuse("the domain is not a plain domain name");
    // The container is optional: a sync without one passes, and one that is present must meet the
    // same rule as the domain.
    if (const Value *container = sync.find("container"); container && !plainDomain(container->textOr()))
        return refuse("the container is not an application identifier");
    // The whole request is encoded, domain and container included, and these bytes are both
    // measured and sent.
    auto bytes = plist::write(sync, plist::Format::Binary);
    if (!bytes.ok() || bytes->size() > kMaximumPreferenceSync)
        return refuse("the keys take more than 1 MiB");
    // The destination stays empty, so the sync goes to the default paired device and waits if that
    // isn't linked. With no paired device, accept() lets it fail.
    daemon::Outgoing out;
    out.service = preferencesService();
    out.kind = link::PayloadKind::Message;
    out.priority = TellisPrioritySync;
    out.bytes = std::move(*bytes);
    // Read from out.bytes because the line above has moved the encoded data there. accept()
    // doesn't work out the size itself.
    out.size = out.bytes.size();
    out.internal = true;
    accept(std::move(out));
    if (reply)
        reply(okReply());
}

// Sets one named fault that the rest of the daemon reads as it works. Most branches fall through
// to the log line and ok reply at the end; "inject", "sent" and an unknown name return earlier
// with their own answer.
void Endpoint::Impl::fault(uint64_t clientID, const xpc::Message &request, const Reply &reply) {
    const daemon::Client &client = clients.at(clientID);
    if (!hasEntitlement(client.identity, kTellisFaultsEntitlement)) {
        log(log::Level::Error, client.identity.program + " asked for a fault without the entitlement");
        if (reply)
            reply(errorReply(TellisErrorNotEntitled, "the program may not set faults"));
        return;
    }
    const Value &r = request.value();
    const std::string name = r[proto::kFault].textOr();
    // Left out, the count is 1 and the switch is on, so "refuseSends" alone refuses just the next
    // send.
    const int count = static_cast<int>(r["count"].asInt64().value_or(1));
    const bool on = r["on"].asBool().value_or(true);
    const std::string mode = r["mode"].textOr();
    auto answer = [&](xpc::Message m) {
        if (reply)
            reply(std::move(m));
    };
    if (name == "refuseSends")
        faults.refuseSends = count;
    else if (name == "withoutIdentifier")
        faults.withoutIdentifier = count;
    else if (name == "failAfterAcceptance")
        faults.failAfterAcceptance = count;
    else if (name == "holdResults") {
        // Switched off before the held reports run, so new results go straight out. The list is
        // moved aside first, so nothing can change it while it is walked. Results come out in the
        // order they were held.
        faults.holdResults = on;
        if (!on) {
            auto held = std::move(faults.heldResults);
            faults.heldResults.clear();
            for (auto &report : held)
                report();
        }
    } else if (name == "receipts") {
        // A mode that isn't known, or none, goes back to normal delivery. The seconds matter only
        // for "delay".
        faults.receipts = mode == "drop"    ? daemon::Faults::Receipts::Drop
                          : mode == "delay" ? daemon::Faults::Receipts::Delay
                                            : daemon::Faults::Receipts::Deliver;
        faults.receiptDelay = r["seconds"].asDouble().value_or(0);
    } else if (name == "unlink")
        setUnlinked(true);
    else if (name == "relink") {
        // The links are allowed again before the handler is told, so that dialing at once isn't
        // turned away.
        setUnlinked(false);
        if (linkHandler)
            linkHandler(false); // a dialing side dials again
    } else if (name == "nearby")
        setNearby(on);
    else if (name == "noAccount") {
        const std::string service = r[proto::kService].textOr();
        if (on)
            faults.noAccount.insert(service);
        else
            faults.noAccount.erase(service);
    } else if (name == "holdOpens") {
        const std::string service = r[proto::kService].textOr();
        if (on) {
            faults.holdOpens.insert(service);
        } else {
            faults.holdOpens.erase(service);
            // Every held open is run, not just those of this service. The list is emptied
            // beforehand, so an open that has to be held again lands in the new list.
            auto held = std::move(faults.heldOpens);
            faults.heldOpens.clear();
            for (auto &open : held)
                open();
        }
    } else if (name == "inject") {
        // Works on a copy, because the request is const and the path may have to be taken out.
        Value injected = r;
        // Only a test in the daemon's own process may hand over a path of its choosing.
        if (!client.identity.entitledToEverything)
            injected.asDictionary()->erase(proto::kPath);
        // The reply is handed on to inject(), so it must not be answered here as well.
        return inject(injected, reply);
    } else if (name == "keyRoll") {
        faults.roll = mode == "hold"   ? daemon::Faults::Roll::Hold
                      : mode == "fail" ? daemon::Faults::Roll::Fail
                                       : daemon::Faults::Roll::Run;
        // Called after the mode is set, so that it acts on the new one.
        advanceRoll();
    } else if (name == "about") {
        // An unknown mode means Ask, which sends about() to the real device again. An answer that
        // isn't a dictionary becomes an empty one.
        faults.about = mode == "answer"   ? daemon::Faults::About::Answer
                       : mode == "error"  ? daemon::Faults::About::Error
                       : mode == "silent" ? daemon::Faults::About::Silent
                                          : daemon::Faults::About::Ask;
        faults.aboutAnswer = r["answer"].isDictionary() ? r["answer"] : Value::dictionary();
    } else if (name == "statistics") {
        if (r["answer"].isDictionary())
            faults.statistics = r["answer"];
        else
            faults.statistics.reset();
    } else if (name == "sent") {
        // Lists the accepted payloads in order of acceptance. Internal ones are missing, because
        // accept() doesn't record them.
        xpc::Message m;
        m.set(proto::kSent, Value(Value::Array(sentRecords.begin(), sentRecords.end())));
        return answer(std::move(m));
    } else {
        return answer(errorReply(TellisErrorBadRequest, "no fault " + name));
    }
    log(log::Level::Notice, "fault " + name + " set by " + client.identity.program);
    answer(okReply());
}

} // namespace tellis
