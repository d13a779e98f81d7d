// Process assertions, denials and the status a control client reads.
#include "state.h"

#include <gantreyd/protocol.h>

#include <appregistry/registry.h>

#include <cerrno>

using platform::Value;
using platform::xpc::Message;

namespace gantreyd::detail {

namespace {

// The set is ordered, so the array comes out sorted and without duplicates.
Value texts(const std::set<std::string> &items) {
    Value out = Value::array();
    for (const auto &item : items)
        out.append(Value(item));
    return out;
}

} // namespace

// Grants an assertion when the application is installed and not denied. A refusal is a normal
// reply with granted set to false and no assertion id, rather than an error code.
void acquireAssertion(State &state, ClientRecord &client, const Message &message,
                      const AcquireAssertionRequest &r) {
    auto record = appregistry::Registry::application(r.identifier);
    const bool denied = state.deniedAssertions.count(r.identifier) > 0;
    if (!record || !record->installed() || denied) {
        ++state.counts.assertionsDenied;
        // When the identifier is both denied and not installed, the log gives the denial as the
        // reason.
        log("assertion \"" + r.name + "\" for " + r.identifier +
            " not granted: " + (denied ? "denied" : "no installed application"));
        reply(client.connection, message, Value::dictionary({{key::kGranted, false}}));
        return;
    }
    ++state.counts.assertions;
    // Ids count up from 1 and are not handed out again after an invalidation: if 1 and 2 are
    // granted and 1 is dropped, the next is 3. A stale id therefore cannot hit a newer assertion.
    const uint64_t id = state.nextAssertion++;
    // The owner id is what invalidateAssertion checks and what clientGone uses to drop the
    // assertions a departed client left behind.
    state.assertions[id] = AssertionRecord{id, client.id, r};
    reply(client.connection, message,
          Value::dictionary({{key::kGranted, true}, {key::kAssertion, Value::unsignedInteger(id)}}));
}

void invalidateAssertion(State &state, ClientRecord &client, const Message &message,
                         const InvalidateAssertionRequest &r) {
    // An unknown id and one owned by another client get the same ENOENT, so the reply does not
    // reveal that someone else's assertion exists.
    auto found = state.assertions.find(r.assertion);
    if (found == state.assertions.end() || found->second.owner != client.id) {
        reply(client.connection, message, result(ENOENT));
        return;
    }
    state.assertions.erase(found);
    reply(client.connection, message, result(0));
}

// Changes what later requests get: launchRecord and acquireAssertion look in these sets on each
// call. Assertions already granted stay. Denying twice or allowing something that was not denied
// changes nothing and still answers 0.
void deny(State &state, ClientRecord &client, const Message &message, const DenyRequest &r) {
    auto &set = r.kind == DenyRequest::Kind::Launch ? state.deniedLaunches : state.deniedAssertions;
    if (r.denied)
        set.insert(r.identifier);
    else
        set.erase(r.identifier);
    log(std::string(r.denied ? "denying " : "allowing ") +
        (r.kind == DenyRequest::Kind::Launch ? "launches" : "assertions") + " of " + r.identifier);
    reply(client.connection, message, result(0));
}

// Builds the whole answer on the server's queue, so the counts and lists belong to the same
// moment.
void status(State &state, ClientRecord &client, const Message &message) {
    const Counts &c = state.counts;
    Value counts = Value::dictionary({{"launches", c.launches},
                                      {"launchesDenied", c.launchesDenied},
                                      {"refusedURLs", c.refusedURLs},
                                      {"checkIns", c.checkIns},
                                      {"assertions", c.assertions},
                                      {"assertionsDenied", c.assertionsDenied},
                                      {"alerts", c.alerts},
                                      {"announcements", c.announcements},
                                      {"refusedRequests", c.refusedRequests}});
    Value running = Value::array();
    // One entry per checked-in connection, so an application with two such connections is listed
    // twice.
    for (const auto &[id, other] : state.clients)
        if (other.checkedIn)
            running.append(Value::dictionary(
                {{key::kIdentifier, *other.checkedIn},
                 {key::kProcessIdentifier, Value(static_cast<long long>(other.peer.pid))}}));
    Value assertions = Value::array();
    for (const auto &[id, a] : state.assertions)
        assertions.append(
            Value::dictionary({{key::kAssertion, Value::unsignedInteger(id)},
                               {key::kIdentifier, a.request.identifier},
                               {key::kName, a.request.name},
                               {key::kFlags, Value(static_cast<long long>(a.request.flags))},
                               {key::kReason, Value(static_cast<long long>(a.request.reason))}}));
    // Oldest first, and no longer than the limit noteOpened keeps.
    Value opened = Value::array();
    for (const auto &url : state.openedURLs)
        opened.append(Value(url));
    reply(client.connection, message,
          Value::dictionary(
              {{key::kCounts, counts},
               {key::kRunning, running},
               {key::kAssertions, assertions},
               {key::kOpenedURLs, opened},
               {key::kDenied, Value::dictionary({{"launch", texts(state.deniedLaunches)},
                                                 {"assertion", texts(state.deniedAssertions)}})}}));
}

} // namespace gantreyd::detail
