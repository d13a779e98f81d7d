// Alerts: made by a client, answered by a control client, cancelled by their owner, their time-out
// or the lock, and waited for by their owner.
#include "state.h"

#include <gantreyd/protocol.h>

#include <cerrno>

using platform::Value;
using platform::xpc::Message;

namespace gantreyd::detail {

namespace {

// Ended alerts a client may still wait for: the latest ones.
constexpr size_t kEndedAlertsKept = kMaximumAlertsPerClient;

// Keeps the alerts of the clients from creation to end and answers the waits for them.
// createAlert() adds a live record and waitForAlert() parks its message there; an answer, a
// cancel, a time-out or a lock change then goes through end(), which replies to the parked waits.
// An ended record stays for later waits until newer ended ones push it out or dropAlerts() removes
// it. The functions change State without taking a lock, so they must run on the queue that the
// time-outs use.
Value responseOf(const AlertRecord &alert) {
    Value fields = Value::array();
    for (const auto &text : alert.fields)
        fields.append(Value(text));
    return Value::dictionary({{key::kResult, 0},
                              {key::kResponse, Value::unsignedInteger(alert.response)},
                              {key::kFields, fields}});
}

size_t liveAlerts(const State &state, uint64_t owner) {
    size_t n = 0;
    // Ended records are left out, so those kept for late waits do not use up the client's limit.
    for (const auto &[id, alert] : state.alerts)
        n += alert.owner == owner && alert.phase == AlertRecord::Phase::Live;
    return n;
}

// Ends a live alert with `response`: its waits are answered and the owner keeps it for late ones.
void end(State &state, AlertRecord &alert, AlertRecord::Phase phase, uint64_t response,
         std::vector<std::string> fields = {}) {
    // The outcome is stored before the waits are answered, because responseOf() reads it from the
    // record.
    alert.phase = phase;
    alert.response = response;
    alert.fields = std::move(fields);
    for (auto &waiter : alert.waiters)
        reply(waiter.connection, waiter.request, responseOf(alert));
    alert.waiters.clear();
    if (ClientRecord *owner = state.client(alert.owner)) {
        owner->endedAlerts.push_back(alert.id);
        // The record just ended went to the back, so with a limit of at least 1 the one erased is
        // an older one and `alert` stays valid. A later wait for the erased id gets ENOENT.
        if (owner->endedAlerts.size() > kEndedAlertsKept) {
            state.alerts.erase(owner->endedAlerts.front());
            owner->endedAlerts.pop_front();
        }
    }
}

AlertRecord *owned(State &state, const ClientRecord &client, uint64_t id) {
    auto found = state.alerts.find(id);
    // Another client's alert gives the same null as a missing one, so callers answer both alike.
    return found != state.alerts.end() && found->second.owner == client.id ? &found->second : nullptr;
}

} // namespace

void createAlert(State &state, ClientRecord &client, const Message &message, const CreateAlertRequest &r) {
    // Tested before anything is counted or stored, so a refused alert uses up no id.
    if (liveAlerts(state, client.id) >= kMaximumAlertsPerClient) {
        log("refusing an alert of pid " + std::to_string(client.peer.pid) + ": it has " +
            std::to_string(kMaximumAlertsPerClient) + " up");
        reply(client.connection, message, result(EMFILE, "too many alerts"));
        return;
    }
    ++state.counts.alerts;
    const uint64_t id = state.nextAlert++;
    AlertRecord &alert = state.alerts[id];
    alert.id = id;
    alert.owner = client.id;
    alert.pid = client.peer.pid;
    alert.dictionary = r.dictionary;
    alert.flags = r.flags;
    // A timeout of 0 starts no timer, and the alert stays up until something else ends it.
    if (r.timeout > 0) {
        // Weak, so that a pending timer does not keep the state alive.
        std::weak_ptr<State> weak = state.shared_from_this();
        state.queue->asyncAfter(platform::seconds(r.timeout), [weak, id] {
            auto self = weak.lock();
            if (!self)
                return;
            // The timer is not stopped when the alert ends early, so it looks the alert up again
            // and leaves an erased or ended one alone. Ids count upwards, so it does not hit a
            // newer alert.
            auto found = self->alerts.find(id);
            if (found != self->alerts.end() && found->second.phase == AlertRecord::Phase::Live)
                end(*self, found->second, AlertRecord::Phase::Cancelled, kResponseCancel);
        });
    }
    reply(client.connection, message,
          Value::dictionary({{key::kResult, 0}, {key::kAlert, Value::unsignedInteger(id)}}));
}

void waitForAlert(State &state, ClientRecord &client, const Message &message, const WaitForAlertRequest &r) {
    AlertRecord *alert = owned(state, client, r.alert);
    if (!alert) {
        reply(client.connection, message, result(ENOENT, "no such alert"));
        return;
    }
    // Reading an ended record does not remove it: a repeated wait gets the same answer for as long
    // as it is kept.
    if (alert->phase != AlertRecord::Phase::Live) {
        reply(client.connection, message, responseOf(*alert));
        return;
    }
    // No reply goes out yet; the message is stored because end() needs it to answer later.
    alert->waiters.push_back({client.connection, message});
}

void cancelAlert(State &state, ClientRecord &client, const Message &message, const CancelAlertRequest &r) {
    AlertRecord *alert = owned(state, client, r.alert);
    if (!alert || alert->phase != AlertRecord::Phase::Live) {
        reply(client.connection, message, result(ENOENT, "no such alert up"));
        return;
    }
    // Parked waits get their reply here, before the cancel request gets its own.
    end(state, *alert, AlertRecord::Phase::Cancelled, kResponseCancel);
    reply(client.connection, message, result(0));
}

void answerAlert(State &state, ClientRecord &client, const Message &message, const AnswerAlertRequest &r) {
    // Looked up without owned(), since the client that answers need not be the one that made the
    // alert.
    auto found = state.alerts.find(r.alert);
    if (found == state.alerts.end() || found->second.phase != AlertRecord::Phase::Live) {
        reply(client.connection, message, result(ENOENT, "no such alert up"));
        return;
    }
    // kResponseCancel is the highest response, so 4 is refused and the alert stays up.
    if (r.response > kResponseCancel) {
        reply(client.connection, message, result(EINVAL, "a response is 0 to 3"));
        return;
    }
    log("alert " + std::to_string(r.alert) + " answered " + std::to_string(r.response) + " by pid " +
        std::to_string(client.peer.pid));
    // Response 3 ends the alert as cancelled, while 0 to 2 end it as answered.
    const auto phase =
        r.response == kResponseCancel ? AlertRecord::Phase::Cancelled : AlertRecord::Phase::Answered;
    end(state, found->second, phase, r.response, r.fields);
    reply(client.connection, message, result(0));
}

void listAlerts(State &state, ClientRecord &client, const Message &message) {
    Value alerts = Value::array();
    for (const auto &[id, alert] : state.alerts)
        if (alert.phase == AlertRecord::Phase::Live)
            alerts.append(
                Value::dictionary({{key::kAlert, Value::unsignedInteger(id)},
                                   {key::kProcessIdentifier, Value(static_cast<long long>(alert.pid))},
                                   {key::kFlags, Value::unsignedInteger(alert.flags)},
                                   {key::kDictionary, alert.dictionary}}));
    reply(client.connection, message, Value::dictionary({{key::kAlerts, alerts}}));
}

void lockChanged(State &state, bool locked) {
    for (auto &[id, alert] : state.alerts) {
        if (alert.phase != AlertRecord::Phase::Live)
            continue;
        // Without either option, the first lock or unlock cancels the alert. With
        // kDismissOnLockOption false it outlasts the lock, and the unlock then cancels it unless
        // kDontDismissOnUnlockOption is true.
        const bool dismiss = locked ? alert.dictionary[kDismissOnLockOption].asBool().value_or(true)
                                    : !alert.dictionary[kDontDismissOnUnlockOption].asBool().value_or(false);
        if (dismiss) {
            log("alert " + std::to_string(id) +
                (locked ? " dismissed by the lock" : " dismissed by the unlock"));
            // This may erase an older ended record of the same owner in the middle of the loop, so
            // the container must keep its other iterators valid, as std::map does.
            end(state, alert, AlertRecord::Phase::Cancelled, kResponseCancel);
        }
    }
}

// Removes live and ended records without replying to their waits. Those waits came from this same
// client, because waitForAlert() admits just the owner.
void dropAlerts(State &state, ClientRecord &client) {
    for (auto it = state.alerts.begin(); it != state.alerts.end();)
        it = it->second.owner == client.id ? state.alerts.erase(it) : std::next(it);
    // These ids would otherwise name records that are gone.
    client.endedAlerts.clear();
}

} // namespace gantreyd::detail
