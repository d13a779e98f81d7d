// gantreyd's state: the connected clients and what each holds, alerts, assertions, denials and
// counts. Everything here lives on the server's one serial queue.
#pragma once

#include <gantreyd/requests.h>
#include <gantreyd/server.h>

#include <xpc/connection.h>
#include <xpc/listener.h>

#include <dispatch/queue.h>
#include <foundation/value.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace gantreyd {

namespace detail {

// Created by accept and erased when the connection becomes invalid or is interrupted. Handlers get
// it by reference for one call; work that finishes later must copy what it needs or look the
// client up again by id.
struct ClientRecord {
    uint64_t id = 0;
    platform::xpc::ConnectionRef connection;
    // Copied once at accept. The check-in and entitlement tests rely on it instead of on what a
    // request says about its sender.
    platform::xpc::PeerIdentity peer;
    bool subscribed = false;
    // Empty until checkIn accepts the client. clientGone sends a terminated event only if this is
    // set.
    std::optional<std::string> checkedIn; // the application's identifier
    std::deque<uint64_t> endedAlerts;     // kept for late waits, oldest first
};

// What reply() needs to answer a request after its handler has returned: the connection and the
// original message.
struct PendingReply {
    platform::xpc::ConnectionRef connection;
    platform::xpc::Message request;
};

struct AlertRecord {
    enum class Phase { Live, Answered, Cancelled };
    uint64_t id = 0;
    uint64_t owner = 0;
    pid_t pid = 0;
    platform::Value dictionary;
    uint64_t flags = 0;
    Phase phase = Phase::Live;
    uint64_t response = 0;
    std::vector<std::string> fields;
    std::vector<PendingReply> waiters;
};

// The id repeats the map key. The owner is a ClientRecord id, and only that client can invalidate
// the assertion; clientGone removes it if the client leaves first.
struct AssertionRecord {
    uint64_t id = 0;
    uint64_t owner = 0;
    AcquireAssertionRequest request;
};

// Running totals since the server started. status() lists each by name, so a new counter has to be
// added there too before a control client can see it.
struct Counts {
    int64_t launches = 0;
    int64_t launchesDenied = 0;
    int64_t refusedURLs = 0;
    int64_t checkIns = 0;
    int64_t assertions = 0;
    int64_t assertionsDenied = 0;
    int64_t alerts = 0;
    int64_t announcements = 0;
    int64_t refusedRequests = 0;
};

} // namespace detail

// Must be held by a shared_ptr, as Server::start does, because launchRecord calls
// shared_from_this. Callbacks keep weak pointers and give up when the state is gone.
struct Server::State : std::enable_shared_from_this<Server::State> {
    // Serial, and the reason none of the members below has a lock: code on another thread has to
    // go through this queue, as the destructor does.
    platform::QueueRef queue;
    platform::xpc::ListenerRef listener;
    // Keyed by client id, so iteration follows the order of connecting. Adding or erasing other
    // clients leaves a reference to a record valid, which a vector would not.
    std::map<uint64_t, detail::ClientRecord> clients;
    // Ids start at 1 and only go up, so a late event for an ended client cannot reach a newer one.
    uint64_t nextClient = 1;
    uint64_t nextAlert = 1;
    uint64_t nextAssertion = 1;
    std::map<uint64_t, detail::AlertRecord> alerts;
    std::map<uint64_t, detail::AssertionRecord> assertions;
    std::set<std::string> deniedLaunches;
    std::set<std::string> deniedAssertions;
    // launchRecord inserts, and checkIn or a failed launch removes. It holds identifiers because
    // the new process has no client record yet.
    std::set<std::string> launchingSuspended; // launched in the background, not yet checked in
    std::vector<std::string> openedURLs;
    detail::Counts counts;
    int lockToken = 0;
    // Set once, in the destructor, for events that were already queued when the teardown ran.
    bool stopped = false;

    // Returns null for a client that has ended. The pointer is good until that client is erased,
    // so look it up again in each callback instead of storing it.
    detail::ClientRecord *client(uint64_t id) {
        auto found = clients.find(id);
        return found == clients.end() ? nullptr : &found->second;
    }
};

namespace detail {

using State = Server::State;

// Answers a request that wants a reply (a request sent without one gets none).
void reply(const platform::xpc::ConnectionRef &connection, const platform::xpc::Message &request,
           platform::Value answer);
// {"result": code, "description": text}.
platform::Value result(int code, const std::string &description = {});
void log(const std::string &text);

// The handlers, by area. Each runs on the server's queue.
void subscribe(State &state, ClientRecord &client, const platform::xpc::Message &message);
void checkIn(State &state, ClientRecord &client, const platform::xpc::Message &message,
             const CheckInRequest &r);
void processIdentifier(State &state, ClientRecord &client, const platform::xpc::Message &message,
                       const ProcessIdentifierRequest &r);
void announce(State &state, ClientRecord &client, const platform::xpc::Message &message,
              const AnnounceRequest &r);
// Does not check the pid or the identifier; announce tests that the process exists before it calls
// this.
void broadcastState(State &state, int64_t applicationState, pid_t pid, const std::string &displayIdentifier,
                    int64_t extension);
// Leaves the erasing of the record to the caller.
void clientGone(State &state, ClientRecord &client);

// The reply may be sent long after this returns, once the launch service answers or the timeout
// passes.
void launch(State &state, ClientRecord &client, const platform::xpc::Message &message,
            const LaunchRequest &r);
void openURL(State &state, ClientRecord &client, const platform::xpc::Message &message,
             const OpenURLRequest &r);

void acquireAssertion(State &state, ClientRecord &client, const platform::xpc::Message &message,
                      const AcquireAssertionRequest &r);
void invalidateAssertion(State &state, ClientRecord &client, const platform::xpc::Message &message,
                         const InvalidateAssertionRequest &r);
void deny(State &state, ClientRecord &client, const platform::xpc::Message &message, const DenyRequest &r);
void status(State &state, ClientRecord &client, const platform::xpc::Message &message);

void createAlert(State &state, ClientRecord &client, const platform::xpc::Message &message,
                 const CreateAlertRequest &r);
void waitForAlert(State &state, ClientRecord &client, const platform::xpc::Message &message,
                  const WaitForAlertRequest &r);
void cancelAlert(State &state, ClientRecord &client, const platform::xpc::Message &message,
                 const CancelAlertRequest &r);
void answerAlert(State &state, ClientRecord &client, const platform::xpc::Message &message,
                 const AnswerAlertRequest &r);
void listAlerts(State &state, ClientRecord &client, const platform::xpc::Message &message);
// Ends every live alert the lock change dismisses.
void lockChanged(State &state, bool locked);
// The client's alerts end with it; its waits go with its connection.
void dropAlerts(State &state, ClientRecord &client);

} // namespace detail

} // namespace gantreyd
