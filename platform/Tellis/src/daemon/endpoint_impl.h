// The endpoint's state and its parts, each part in a file of its own (endpoint_*.cpp). Everything
// here is touched on the endpoint's queue only.
#pragma once

#include "event_store.h"
#include "journal.h"
#include "stats.h"

#include <TellisDaemon/channel.h>
#include <TellisDaemon/endpoint.h>
#include <TellisDaemon/envelope.h>
#include <TellisDaemon/handshake.h>

#include <foundation/log.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tellis {

namespace daemon {

// A payload the daemon accepted and has not settled.
struct Outgoing {
    std::string guid;
    std::string service;
    link::PayloadKind kind = link::PayloadKind::Message;
    int priority = TellisPriorityDefault;
    uint64_t size = 0;
    link::SendOptions options;
    uint64_t client = 0;     // who sent it (0: the daemon itself)
    std::string destination; // the peer's identifier; empty for the paired device
    platform::Data bytes;
    platform::xpc::SharedDescriptor file;
    platform::Value metadata;
    std::string resourceName;
    int64_t protobufType = 0;
    bool protobufIsResponse = false;
    bool internal = false;          // the daemon's own traffic (a preference sync)
    bool reportedWithoutId = false; // its result names no identifier (a test asked)
    std::optional<platform::Date> expires;
    uint64_t sequence = 0;
    link::OutgoingTransferRef transfer; // while handed to a link
};

// What a result or receipt needs after its payload was settled.
struct Settled {
    std::string service;
    uint64_t client = 0;
    bool reportedWithoutId = false;
};

struct LinkState {
    uint64_t id = 0;
    std::shared_ptr<link::Channel> channel;
    link::Hello self;
    std::optional<link::Hello> peer;
    std::optional<PairedPeer> paired; // the paired device this peer claims to be
    std::vector<platform::Data> keys; // current, then next
    bool trusted = false;
    bool isDefault = false;
    bool peerNearby = true;
};

struct Client {
    ClientIdentity identity;
    std::string service;
    bool hasAccount = false;
    Endpoint::EventSink sink;
    std::set<uint64_t> inFlight; // events handed over and not yet acknowledged
};

struct Faults {
    int refuseSends = 0;
    int withoutIdentifier = 0;
    int failAfterAcceptance = 0;
    bool holdResults = false;
    std::vector<std::function<void()>> heldResults;
    enum class Receipts { Deliver, Drop, Delay } receipts = Receipts::Deliver;
    double receiptDelay = 0;
    std::set<std::string> noAccount;
    std::set<std::string> holdOpens; // services whose opens wait, unanswered, until released
    std::vector<std::function<void()>> heldOpens;
    enum class Roll { Run, Hold, Fail } roll = Roll::Run;
    enum class About { Ask, Answer, Error, Silent } about = About::Ask;
    platform::Value aboutAnswer;
    std::optional<platform::Value> statistics;
};

struct RollState {
    std::string rollID;
    bool initiator = false;
    std::string phase; // "proposed", "accepted", "confirmed"
    platform::Data initiatorNonce;
    platform::Data responderNonce;
};

} // namespace daemon

struct Endpoint::Impl : std::enable_shared_from_this<Endpoint::Impl> {
    explicit Impl(EndpointConfig c);

    EndpointConfig config;
    platform::QueueRef queue;
    std::string stagingFolder;
    std::string incomingFolder;
    bool stopped = false;

    std::unique_ptr<daemon::EventStore> events;
    std::unique_ptr<daemon::Journal> journal;
    std::unique_ptr<daemon::Stats> stats;

    std::map<uint64_t, daemon::LinkState> links;
    uint64_t nextLink = 1;
    uint64_t defaultLink = 0;
    bool unlinked = false;
    bool localNearby = true;
    std::function<void(bool)> linkHandler;
    std::vector<platform::Value> lastDevices;

    std::map<std::string, daemon::Outgoing> outgoing;
    uint64_t nextSequence = 1;
    std::map<std::string, daemon::Settled> settled; // recently settled, for receipts and replies
    std::deque<std::string> settledOrder;

    std::map<uint64_t, daemon::Client> clients;
    uint64_t nextClient = 1;
    std::map<uint64_t, uint64_t> preferredClient;                     // event -> client
    std::map<uint64_t, uint64_t> owner;                               // event handed over -> client
    std::vector<std::pair<std::string, std::string>> pendingReceipts; // peer, payload

    daemon::Faults faults;
    std::vector<platform::Value> sentRecords; // every accepted send (for tests)

    std::optional<daemon::RollState> roll;
    std::vector<Endpoint::Reply> rollWaiters;

    uint64_t nextAbout = 1;
    std::map<uint64_t, Endpoint::Reply> aboutWaiters;

    void log(platform::log::Level level, const std::string &text) const;
    std::weak_ptr<Impl> weak() { return weak_from_this(); }

    // ---- endpoint.cpp: clients and requests ----
    void handleRequest(uint64_t client, platform::xpc::Message request, Endpoint::Reply reply);
    void open(uint64_t client, const platform::xpc::Message &request, const Endpoint::Reply &reply);
    bool hasEntitlement(const ClientIdentity &identity, const char *entitlement,
                        const char *holding = nullptr) const;
    void disconnect(uint64_t client);

    // ---- endpoint_link.cpp: links, the hello exchange, devices ----
    void attach(platform::xpc::FileDescriptor socket, std::shared_ptr<link::LinkActivity> activity);
    void onControl(uint64_t link, link::Frame frame);
    void onHello(daemon::LinkState &link, const platform::Value &body);
    void onProof(daemon::LinkState &link, const platform::Value &body);
    void trust(daemon::LinkState &link, bool isDefault);
    void onClosed(uint64_t link, const std::string &reason);
    void closeLink(uint64_t link, const std::string &reason);
    daemon::LinkState *linkTo(const std::string &destination);
    bool nearby() const;
    platform::Value devicesValue() const;
    void devicesMayHaveChanged();
    void setNearby(bool on);
    void setUnlinked(bool on);

    // ---- endpoint_send.cpp: accepting and settling payloads ----
    void send(uint64_t client, const platform::xpc::Message &request, const Endpoint::Reply &reply);
    std::string accept(daemon::Outgoing out);
    void dispatchWaiting();
    bool canGoNow(const daemon::Outgoing &out);
    void settle(std::string guid, bool success, std::optional<platform::Error> error);
    void failAllTo(const std::string &destination, const platform::Error &error);
    void onStored(const daemon::LinkState &link, const platform::Value &body);
    void onFailed(const daemon::LinkState &link, const platform::Value &body);
    void onReceipt(const daemon::LinkState &link, const platform::Value &body);
    void reportStartupFailures(const std::vector<daemon::JournalEntry> &unsettled);

    // ---- endpoint_receive.cpp: incoming payloads and the events of the programs ----
    void onPayload(uint64_t link, link::IncomingPayload payload);
    void refuseIncoming(daemon::LinkState &link, const std::string &guid, const platform::Error &error);
    uint64_t addEvent(const std::string &service, platform::Value event, bool incoming, uint64_t bytes,
                      uint64_t preferred);
    void deliver(const std::string &service);
    void acknowledge(uint64_t client, uint64_t eventID);
    void inject(const platform::Value &request, const Endpoint::Reply &reply);

    // ---- endpoint_keyroll.cpp ----
    void requestRoll(const Endpoint::Reply &reply);
    void advanceRoll();
    void onRoll(daemon::LinkState &link, const platform::Value &body);
    // After a hello exchange agreed on keys[index]: commits a next key both hold, or drops one the
    // peer lacks.
    void reconcileRoll(const daemon::LinkState &link, size_t agreedIndex);
    void finishRoll(bool rolled);
    void saveRoll();
    void loadRoll();

    // ---- endpoint_services.cpp: statistics, marks, about, preference sync, faults ----
    void statistics(uint64_t client, const Endpoint::Reply &reply);
    void syncMark(uint64_t client, const platform::xpc::Message &request);
    void about(uint64_t client, const Endpoint::Reply &reply);
    void onAboutRequest(daemon::LinkState &link, const platform::Value &body);
    void onAboutAnswer(const platform::Value &body);
    void syncPreferences(const platform::xpc::Message &request, const Endpoint::Reply &reply);
    void fault(uint64_t client, const platform::xpc::Message &request, const Endpoint::Reply &reply);
};

bool isInternalService(const std::string &service);
const char *preferencesService();

// Replies and events are messages; these build the common ones.
platform::xpc::Message errorReply(int64_t code, const std::string &text);
platform::Error tellisError(int64_t code, const std::string &text);

} // namespace tellis
