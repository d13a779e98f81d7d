// Check-ins, pids, state events and their subscribers, announcements, and a client's end.
#include "state.h"

#include <gantreyd/protocol.h>

#include <appregistry/registry.h>

#include <foundation/path.h>

#include <cerrno>
#include <signal.h>

using platform::Value;
using platform::xpc::Message;

namespace gantreyd::detail {

namespace {

// Signal 0 delivers nothing and only tests whether the process can be signalled. EPERM means it
// exists but belongs to another user, so it counts as alive. The pid > 0 test comes first because
// kill() takes 0 as the caller's own process group and -1 as every process it may signal.
bool alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

} // namespace

void subscribe(State &, ClientRecord &client, const Message &message) {
    client.subscribed = true;
    reply(client.connection, message, result(0));
}

void broadcastState(State &state, int64_t applicationState, pid_t pid, const std::string &displayIdentifier,
                    int64_t extension) {
    Value info = Value::dictionary({{kStateKey, Value(static_cast<long long>(applicationState))},
                                    {kStateExtensionKey, Value(static_cast<long long>(extension))},
                                    {kStateProcessIdentifierKey, Value(static_cast<long long>(pid))},
                                    {kStateDisplayIdentifierKey, displayIdentifier}});
    Message event(Value::dictionary({{key::kEvent, kApplicationStateEvent}, {key::kInfo, info}}));
    // Goes to each subscribed client, including the one whose request caused the event. A failed
    // send is ignored, so one broken connection does not keep the event from the rest.
    for (auto &[id, client] : state.clients)
        if (client.subscribed)
            (void)client.connection->send(event);
}

void checkIn(State &state, ClientRecord &client, const Message &message, const CheckInRequest &r) {
    auto record = appregistry::Registry::application(r.identifier);
    if (!record || !record->installed()) {
        log("refusing the check-in of " + r.identifier + ": no installed application");
        reply(client.connection, message, result(ENOENT, "no installed application " + r.identifier));
        return;
    }
    // Only the application's own program may speak for it.
    const std::string executable = platform::lastPathComponent(client.peer.executable);
    // The record is compared with a bare file name, so a peer running /x/y/Foo is tested as Foo. A
    // record without an executable refuses everyone.
    if (record->executable.empty() || record->executable != executable) {
        log("refusing the check-in of " + r.identifier + " from pid " + std::to_string(client.peer.pid) +
            ": " + executable + " is not its executable");
        reply(client.connection, message,
              result(EPERM, executable + " is not the executable of " + r.identifier));
        return;
    }
    // Must be read before checkedIn is overwritten. A repeated check-in for the same identifier is
    // counted and answered with 0, but sends no second state event.
    const bool again = client.checkedIn == r.identifier;
    client.checkedIn = r.identifier;
    ++state.counts.checkIns;
    // launchRecord left this mark for a suspended launch. Erasing it uses it up, so the
    // application's next start is reported as foreground unless it is launched suspended again.
    const bool suspended = state.launchingSuspended.erase(r.identifier) > 0;
    if (!again)
        broadcastState(state, suspended ? kStateBackground : kStateForeground, client.peer.pid, r.identifier,
                       0);
    reply(client.connection, message, result(0));
}

void processIdentifier(State &state, ClientRecord &client, const Message &message,
                       const ProcessIdentifierRequest &r) {
    pid_t pid = 0;
    // Clients are visited in id order, so with several matches the latest to connect wins. With no
    // valid match the answer is pid 0, not an error.
    for (const auto &[id, other] : state.clients)
        if (other.checkedIn == r.identifier && other.connection->isValid())
            pid = other.peer.pid;
    reply(client.connection, message,
          Value::dictionary({{key::kProcessIdentifier, Value(static_cast<long long>(pid))}}));
}

void announce(State &state, ClientRecord &client, const Message &message, const AnnounceRequest &r) {
    const auto pid = static_cast<pid_t>(r.pid);
    if (!alive(pid)) {
        log("refusing to announce state " + std::to_string(r.state) + " for pid " + std::to_string(r.pid) +
            ": no such process");
        reply(client.connection, message, result(ESRCH, "no process " + std::to_string(r.pid)));
        return;
    }
    ++state.counts.announcements;
    broadcastState(state, r.state, pid, r.displayIdentifier, r.extension);
    reply(client.connection, message, result(0));
}

// Runs while the record is still in state.clients; the caller erases it afterwards.
void clientGone(State &state, ClientRecord &client) {
    dropAlerts(state, client);
    for (auto it = state.assertions.begin(); it != state.assertions.end();)
        it = it->second.owner == client.id ? state.assertions.erase(it) : std::next(it);
    if (client.checkedIn) {
        // Copied because the reset on the next line destroys the string the event needs.
        const std::string identifier = *client.checkedIn;
        client.checkedIn.reset();
        // The record is still in the map, so this keeps the terminated event from being sent to
        // the connection that just ended.
        client.subscribed = false;
        broadcastState(state, kStateTerminated, client.peer.pid, identifier, 0);
    }
}

} // namespace gantreyd::detail
