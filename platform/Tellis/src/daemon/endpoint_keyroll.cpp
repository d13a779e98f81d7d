// Key rolls: the initiator proposes a nonce, the responder answers with its own and a proof under
// the key both derive, the initiator confirms with a proof of its own, and each side commits the new
// key once it knows the other holds it. The step reached is kept on disk (the next key in the
// keychain beside the current one), so a daemon that restarts carries on; the next hello exchange
// tells both sides which key the other holds.
#include "endpoint_impl.h"

#include "../common/protocol.h"

#include <foundation/files.h>
#include <foundation/plist.h>
#include <foundation/uuid.h>

namespace tellis {

using namespace platform;
namespace proto = tellis::protocol;

namespace {

// Changes the pairing key in four steps, propose, accept, confirm and done, so that each side
// replaces its current key only after the other has proved it holds the next one. requestRoll
// starts or joins a roll and advanceRoll sends its proposal; onRoll then plays both roles from the
// frames that arrive. The step reached lives in roll, which saveRoll mirrors to disk, and the keys
// live in two slots per pairing in the directory. When a link drops midway, reconcileRoll settles
// the outcome from the key the hello exchange matched, and it must run before advanceRoll is
// called for that link.
std::string rollPath(const EndpointConfig &config) { return config.stateFolder + "/keyroll.plist"; }

} // namespace

void Endpoint::Impl::saveRoll() {
    // No roll in memory means no file on disk, so a finished or abandoned roll is forgotten by
    // resetting roll and then calling this.
    if (!roll) {
        if (files::exists(rollPath(config)))
            (void)files::removeItem(rollPath(config));
        return;
    }
    Value state = Value::dictionary({{"rollID", roll->rollID},
                                     {"initiator", roll->initiator},
                                     {"phase", roll->phase},
                                     {"initiatorNonce", Value(roll->initiatorNonce)},
                                     {"responderNonce", Value(roll->responderNonce)}});
    auto bytes = plist::write(state, plist::Format::Binary);
    // A failed write is only logged: the roll carries on from memory, but a restart may not find
    // the step it had reached.
    if (!bytes.ok() || !files::writeAtomically(rollPath(config), *bytes, 0600).ok())
        log(log::Level::Error, "cannot keep the state of the key roll");
}

// Leaves roll untouched when the file is absent or is not a dictionary. A nonce missing from the
// file stays empty.
void Endpoint::Impl::loadRoll() {
    auto bytes = files::readFile(rollPath(config));
    if (!bytes.ok())
        return;
    auto state = plist::readValue(*bytes);
    if (!state.ok() || !state->isDictionary())
        return;
    daemon::RollState r;
    r.rollID = (*state)["rollID"].textOr();
    r.initiator = (*state)["initiator"].asBool().value_or(false);
    r.phase = (*state)["phase"].textOr();
    if (const Data *n = (*state)["initiatorNonce"].asData())
        r.initiatorNonce = *n;
    if (const Data *n = (*state)["responderNonce"].asData())
        r.responderNonce = *n;
    // The identifier ties every frame to its roll, so a state without one is ignored.
    if (!r.rollID.empty())
        roll = r;
}

void Endpoint::Impl::requestRoll(const Reply &reply) {
    // The reply is queued before anything can fail, because finishRoll answers only what is in
    // this list.
    if (reply)
        rollWaiters.push_back(reply);
    if (faults.roll == daemon::Faults::Roll::Fail) {
        log(log::Level::Notice, "a test failed the key roll");
        return finishRoll(false);
    }
    // A roll the peer started is joined: its end answers this request too.
    if (!roll) {
        // The nonce is made first, so a failure here leaves neither a roll in memory nor a file
        // behind.
        auto nonce = link::makeNonce();
        if (!nonce.ok())
            return finishRoll(false);
        roll = daemon::RollState{UUID::random().uuidString(), true, "proposed", *nonce, {}};
        saveRoll();
        log(log::Level::Notice, "key roll " + roll->rollID + " requested");
    }
    // With a roll already under way this sends the proposal again if it is ours and still
    // unanswered, and does nothing otherwise.
    advanceRoll();
}

// Called for a new request and again when the paired device links. The conditions make it harmless
// at other times: it acts only for an initiator still in the proposed phase, and a test fault
// other than Run keeps the proposal back.
void Endpoint::Impl::advanceRoll() {
    if (!roll || !roll->initiator || roll->phase != "proposed" || faults.roll != daemon::Faults::Roll::Run)
        return;
    daemon::LinkState *state = linkTo("");
    if (!state)
        return; // it waits for the link
    state->channel->send(link::FrameType::Roll, Value::dictionary({{"step", "propose"},
                                                                   {"rollID", roll->rollID},
                                                                   {"nonce", Value(roll->initiatorNonce)}}));
}

// Takes one frame of the exchange. Steps that continue a roll are ignored unless role and
// identifier fit the roll held here, and the initiator's steps also need the right phase, so a
// stray accept or done changes nothing.
void Endpoint::Impl::onRoll(daemon::LinkState &state, const Value &body) {
    if (!state.isDefault || !state.paired)
        return;
    const std::string step = body["step"].textOr();
    const std::string rollID = body["rollID"].textOr();
    const std::string &pairing = state.paired->pairingID;
    // In the directory's key calls, false names the current key and true the next one.
    auto current = config.directory->key(pairing, false);
    if (!current.ok() || rollID.empty())
        return;
    // Gives up on this side and tells the peer to do the same. The waiters are answered only if
    // the failing frame belongs to the roll held here.
    auto fail = [&](const std::string &why) {
        log(log::Level::Error, "key roll " + rollID + " abandoned: " + why);
        (void)config.directory->removeKey(pairing, true);
        state.channel->send(link::FrameType::Roll,
                            Value::dictionary({{"step", "abort"}, {"rollID", rollID}}));
        if (roll && roll->rollID == rollID) {
            roll.reset();
            saveRoll();
            finishRoll(false);
        }
    };
    if (step == "propose") {
        const Data *nonce = body["nonce"].asData();
        if (!nonce || nonce->size() != link::kNonceLength)
            return fail("a proposal without a nonce");
        if (faults.roll == daemon::Faults::Roll::Hold)
            return; // held: the proposal goes unanswered
        if (faults.roll == daemon::Faults::Roll::Fail)
            return fail("a test failed the key roll");
        auto mine = link::makeNonce();
        if (!mine.ok())
            return fail("no nonce");
        // Both sides must pass the nonces in the same order, the initiator's first, or they would
        // derive different keys.
        Data next = link::rolledKey(*current, *nonce, *mine);
        // The next key is stored before the accept goes out. If the link then drops, the next
        // hello exchange can offer both keys and find out which one the peer has.
        if (!config.directory->setKey(pairing, true, next).ok())
            return fail("the next key cannot be kept");
        roll = daemon::RollState{rollID, false, "accepted", *nonce, *mine};
        saveRoll();
        state.channel->send(
            link::FrameType::Roll,
            Value::dictionary({{"step", "accept"},
                               {"rollID", rollID},
                               {"nonce", Value(*mine)},
                               {"proof", Value(link::rollProof(next, "accept", rollID, *nonce, *mine))}}));
    } else if (step == "accept") {
        if (!roll || !roll->initiator || roll->rollID != rollID || roll->phase != "proposed")
            return;
        const Data *nonce = body["nonce"].asData();
        const Data *proof = body["proof"].asData();
        if (!nonce || !proof)
            return fail("an answer without its nonce or proof");
        Data next = link::rolledKey(*current, roll->initiatorNonce, *nonce);
        // The proof covers the step's name, the roll and both nonces, so a proof made for accept
        // does not serve as one for confirm.
        if (!link::sameBytes(*proof, link::rollProof(next, "accept", rollID, roll->initiatorNonce, *nonce)))
            return fail("the answer's proof does not match");
        if (!config.directory->setKey(pairing, true, next).ok())
            return fail("the next key cannot be kept");
        roll->responderNonce = *nonce;
        // The initiator has checked the responder's proof but still keeps the old key as current;
        // it commits on done, or in reconcileRoll if done never arrives.
        roll->phase = "confirmed";
        saveRoll();
        state.channel->send(
            link::FrameType::Roll,
            Value::dictionary(
                {{"step", "confirm"},
                 {"rollID", rollID},
                 {"proof", Value(link::rollProof(next, "confirm", rollID, roll->initiatorNonce, *nonce))}}));
    } else if (step == "confirm") {
        if (!roll || roll->initiator || roll->rollID != rollID)
            return;
        // Read back from the directory rather than derived again, so a daemon restarted since its
        // accept can still check the confirmation.
        auto next = config.directory->key(pairing, true);
        const Data *proof = body["proof"].asData();
        if (!next.ok() || !proof ||
            !link::sameBytes(*proof, link::rollProof(*next, "confirm", rollID, roll->initiatorNonce,
                                                     roll->responderNonce)))
            return fail("the confirmation's proof does not match");
        // The new key becomes current before the next slot is emptied, so a stop between the two
        // leaves it in both slots rather than in neither.
        if (!config.directory->setKey(pairing, false, *next).ok())
            return fail("the new key cannot be kept");
        (void)config.directory->removeKey(pairing, true);
        log(log::Level::Notice, "key roll " + rollID + " completed");
        roll.reset();
        saveRoll();
        state.channel->send(link::FrameType::Roll, Value::dictionary({{"step", "done"}, {"rollID", rollID}}));
        finishRoll(true);
    } else if (step == "done") {
        if (!roll || !roll->initiator || roll->rollID != rollID || roll->phase != "confirmed")
            return;
        auto next = config.directory->key(pairing, true);
        if (!next.ok() || !config.directory->setKey(pairing, false, *next).ok())
            return fail("the new key cannot be kept");
        (void)config.directory->removeKey(pairing, true);
        log(log::Level::Notice, "key roll " + rollID + " completed");
        roll.reset();
        saveRoll();
        finishRoll(true);
    } else if (step == "abort") {
        (void)config.directory->removeKey(pairing, true);
        if (roll && roll->rollID == rollID) {
            roll.reset();
            saveRoll();
            finishRoll(false);
        }
    }
}

// Runs once per link with the paired device, after the proofs matched and before the link is
// trusted. agreedIndex points into state.keys, where 0 is the current key and 1 the next. Example:
// the done frame is lost, so the responder holds only the new key while the initiator holds old
// and new; the initiator gets index 1 and commits.
void Endpoint::Impl::reconcileRoll(const daemon::LinkState &state, size_t agreedIndex) {
    const std::string &pairing = state.paired->pairingID;
    const bool haveNext = state.keys.size() > 1;
    if (haveNext && agreedIndex == 1) {
        // Both hold the next key: it is the key now, and a roll that led here is done.
        if (!config.directory->setKey(pairing, false, state.keys[1]).ok())
            return;
        (void)config.directory->removeKey(pairing, true);
        // A next key can be committed without a roll in memory, for instance when its file could
        // not be read.
        if (roll) {
            log(log::Level::Notice, "key roll " + roll->rollID + " completed");
            roll.reset();
            saveRoll();
            finishRoll(true);
        }
        return;
    }
    if (haveNext) {
        // The peer never took the next key: drop it; an initiator proposes again with a new nonce.
        (void)config.directory->removeKey(pairing, true);
        if (roll && roll->initiator) {
            if (auto nonce = link::makeNonce(); nonce.ok()) {
                // Back to the proposed phase with a fresh nonce; the advanceRoll call in trust
                // then sends it over this link.
                roll->initiatorNonce = *nonce;
                roll->responderNonce.clear();
                roll->phase = "proposed";
            }
        } else {
            roll.reset();
        }
        saveRoll();
    } else if (roll && !roll->initiator) {
        roll.reset();
        saveRoll();
    }
}

void Endpoint::Impl::finishRoll(bool rolled) {
    // The list is emptied before the first reply runs, so a reply that asks for another roll
    // queues for that one and does not disturb this loop.
    auto waiters = std::move(rollWaiters);
    rollWaiters.clear();
    for (auto &reply : waiters) {
        xpc::Message answer;
        answer.setBool(proto::kRolled, rolled);
        reply(std::move(answer));
    }
}

} // namespace tellis
