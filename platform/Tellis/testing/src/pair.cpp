// The pair: two engines, an in-memory directory for each, transports straight into an engine.
#include <Tellis/testing.h>

#include <Tellis/client_transport.h>
#include <TellisDaemon/channel.h>

#include "../../src/common/protocol.h"

#include <FarloPreferencesSync/sync.h>
#include <FarloSystemSettings/about.h>

#include <dispatch/semaphore.h>
#include <foundation/uuid.h>
#include <security/random.h>

#include <testing/device_environment.h>
#include <testing/seams.h>

#include <map>
#include <mutex>
#include <sys/socket.h>

namespace tellis::testing {

using namespace platform;
namespace proto = tellis::protocol;

namespace {

// Runs a phone engine and a wrist engine inside the test's process and lets a test steer both.
// Each engine reads its identity and pairing keys from an in-memory directory, and the two are
// linked by handing each one end of a socket pair. Programs reach an engine through a transport
// that calls it directly; a process-wide factory builds these for the side currently chosen.
// Faults go the same way, through one privileged client per side, and the call returns once the
// environment is idle. Engine callbacks and the factory hold a raw pointer to the pair's state, so
// the factory is removed and the engines stopped before that state is freed.
class MemoryDirectory : public PeerDirectory {
public:
    MemoryDirectory(std::string self, PairedPeer peer) : self_(std::move(self)), peer_(std::move(peer)) {}
    std::string localIdentifier() override { return self_; }
    std::optional<PairedPeer> pairedPeer() override { return peer_; }
    // The identifier is ignored because a directory knows a single pairing. The `next` flag alone
    // picks the slot: false is the current key, true the one a key roll is preparing. An empty
    // slot answers ENOENT.
    Result<Data> key(const std::string &, bool next) override {
        std::lock_guard lock(mutex_);
        auto it = keys_.find(next);
        if (it == keys_.end())
            return Error::posix(ENOENT, "no pairing key");
        return it->second;
    }
    Status setKey(const std::string &, bool next, const Data &key) override {
        std::lock_guard lock(mutex_);
        keys_[next] = key;
        return {};
    }
    Status removeKey(const std::string &, bool next) override {
        std::lock_guard lock(mutex_);
        keys_.erase(next);
        return {};
    }
    // The callback is dropped, so an engine hears nothing when a key changes here. join() relies
    // on the key being read during the hello instead.
    void watch(std::function<void()>) override {}

private:
    std::string self_;
    PairedPeer peer_;
    std::mutex mutex_;
    std::map<bool, Data> keys_;
};

// An engine reports failure inside an ordinary reply, under kError. This turns such a reply into
// an Error result; if the carried value does not parse as an error, the reply passes through as a
// success.
Result<xpc::Message> fromReply(const xpc::Message &reply) {
    if (const Value *carried = reply.value().find(proto::kError))
        if (auto error = Error::fromValue(*carried))
            return *error;
    return reply;
}

// A program's connection straight into an engine of the pair.
class EngineTransport : public ClientTransport, public std::enable_shared_from_this<EngineTransport> {
public:
    // The event callback captures the shared Handlers rather than `this`, so an event that arrives
    // while or after the transport is destroyed touches memory that still exists. No handler is
    // set yet at this point, and events that come before setHandlers() are discarded.
    EngineTransport(std::shared_ptr<Endpoint> endpoint, ClientIdentity identity) : endpoint_(endpoint) {
        auto handlers = handlers_;
        client_ = endpoint->connectClient(std::move(identity), [handlers](xpc::Message event) {
            std::function<void(xpc::Message)> onEvent;
            {
                // The handler is copied under the lock and called outside it, so it may itself
                // call setHandlers() or close(), which take the same mutex.
                std::lock_guard lock(handlers->mutex);
                onEvent = handlers->event;
            }
            if (onEvent)
                onEvent(std::move(event));
        });
    }
    ~EngineTransport() override { close(); }
    // The second callback is not kept, so nothing here ever reports a lost connection. A program
    // learns that the pair has ended from the error its next request gets.
    void setHandlers(std::function<void(xpc::Message)> event, std::function<void()>) override {
        std::lock_guard lock(handlers_->mutex);
        handlers_->event = std::move(event);
    }
    // Blocks the calling thread until the engine answers. The wait has no timeout, so a reply that
    // depended on this same thread would never come.
    Result<xpc::Message> request(xpc::Message request) override {
        auto endpoint = endpoint_.lock();
        if (!endpoint)
            return Error::make(TellisErrorDomain, TellisErrorDaemonUnavailable, "the pair has ended");
        struct Answer {
            std::mutex mutex;
            std::optional<xpc::Message> reply;
            Semaphore done;
        };
        // Shared between the waiter and the callback because the waiter can wake and return while
        // signal() is still running on the engine's side. On the stack, the semaphore could be
        // gone before that call finishes.
        auto answer = std::make_shared<Answer>();
        endpoint->request(client_, std::move(request), [answer](xpc::Message reply) {
            {
                std::lock_guard lock(answer->mutex);
                answer->reply = std::move(reply);
            }
            answer->done.signal();
        });
        answer->done.wait();
        std::lock_guard lock(answer->mutex);
        return fromReply(*answer->reply);
    }
    // With a live engine the reply comes through the engine's callback. Once the engine is gone,
    // the error is delivered at once on the caller's thread, before this method returns.
    void requestAsync(xpc::Message request, std::function<void(Result<xpc::Message>)> reply) override {
        if (auto endpoint = endpoint_.lock())
            endpoint->request(client_, std::move(request), [reply](xpc::Message r) { reply(fromReply(r)); });
        else
            reply(Error::make(TellisErrorDomain, TellisErrorDaemonUnavailable, "the pair has ended"));
    }
    // A null reply callback marks a message nobody waits for. After the pair has ended the message
    // is dropped without an error.
    void post(xpc::Message message) override {
        if (auto endpoint = endpoint_.lock())
            endpoint->request(client_, std::move(message), nullptr);
    }
    void close() override {
        {
            // The handler goes first, so events raised by the disconnect below find none to call.
            // One already copied out by the event callback can still run to its end.
            std::lock_guard lock(handlers_->mutex);
            handlers_->event = nullptr;
        }
        // Zeroing client_ makes a second close() harmless, which matters because the destructor
        // calls it again after an explicit close.
        if (auto endpoint = endpoint_.lock(); endpoint && client_) {
            endpoint->disconnectClient(client_);
            client_ = 0;
        }
    }

private:
    struct Handlers {
        std::mutex mutex;
        std::function<void(xpc::Message)> event;
    };
    // Weak, so a service that outlives the Pair does not keep its engine alive. This is why each
    // use locks it first and has an answer for a missing engine.
    std::weak_ptr<Endpoint> endpoint_;
    std::shared_ptr<Handlers> handlers_ = std::make_shared<Handlers>();
    uint64_t client_ = 0;
};

void restoreTransport() { setClientTransportFactory(nullptr); }

// The variable exists for its initializer: registration happens during static initialization, and
// the value itself is not read.
[[maybe_unused]] const bool kRegistered = testing_support::seams::registerReset("Tellis", &restoreTransport);

} // namespace

void reset() { restoreTransport(); }

struct Pair::State {
    std::string pairingID = UUID::random().uuidString();
    std::shared_ptr<MemoryDirectory> directories[2];
    std::shared_ptr<Endpoint> endpoints[2];
    // Guards current, entitlements and announced, which engine callbacks and test threads both
    // touch. The directories, endpoints and fault clients are filled in by the constructor and are
    // read without it.
    std::mutex mutex;
    Side current = Side::Phone;
    std::optional<Value> entitlements;
    std::vector<std::string> announced[2];
    std::shared_ptr<EngineTransport> faultClients[2];

    static size_t index(Side side) { return side == Side::Phone ? 0 : 1; }

    // Entitlements are copied into the identity when the connection is made, so a later
    // setEntitlements() leaves existing connections as they were. An empty dictionary is not the
    // same as none: it grants nothing by itself, while none sets entitledToEverything.
    std::shared_ptr<ClientTransport> transportFor(Side side) {
        ClientIdentity identity;
        identity.program = "test";
        {
            std::lock_guard lock(mutex);
            if (entitlements)
                identity.entitlements = *entitlements;
            else
                identity.entitledToEverything = true;
        }
        return std::make_shared<EngineTransport>(endpoints[index(side)], identity);
    }

    // Makes a fresh socket pair and gives one end to each engine, then waits for the hello to play
    // out. If the sockets cannot be made it returns with the ends unlinked, which a caller sees
    // through linked().
    void join(std::optional<std::pair<Side, Data>> wrongKey = std::nullopt) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        std::optional<Data> saved;
        if (wrongKey) {
            // The wrong key is put in the current slot of one side just for this hello. With
            // {Wrist, K}, the wrist presents K while the phone still holds the shared key.
            saved = directories[index(wrongKey->first)]->key(pairingID, false).valueOr({});
            (void)directories[index(wrongKey->first)]->setKey(pairingID, false, wrongKey->second);
        }
        // Both ends share one activity object, so traffic in either direction counts towards the
        // same idle check.
        auto activity = std::make_shared<link::LinkActivity>();
        endpoints[0]->attachLink(xpc::FileDescriptor(fds[0]), activity);
        endpoints[1]->attachLink(xpc::FileDescriptor(fds[1]), activity);
        // Must come before the key is restored: the hello runs asynchronously, and restoring
        // earlier could let it read the right key and link.
        testing_support::DeviceEnvironment::runUntilIdle();
        if (saved)
            (void)directories[index(wrongKey->first)]->setKey(pairingID, false, *saved);
    }
};

Pair::Pair(bool linked) : state_(std::make_unique<State>()) {
    // One random key is stored in both directories, which is what lets the first hello succeed.
    // The pairing identifier is shared in the same way.
    Data key(32);
    (void)security::copyRandomBytes(key);
    state_->directories[0] = std::make_shared<MemoryDirectory>(
        kPhoneIdentifier, PairedPeer{kWristIdentifier, state_->pairingID, "Wrist", "Watch3,2"});
    state_->directories[1] = std::make_shared<MemoryDirectory>(
        kWristIdentifier, PairedPeer{kPhoneIdentifier, state_->pairingID, "Phone", "Phone9,1"});
    for (size_t i = 0; i < 2; ++i) {
        (void)state_->directories[i]->setKey(state_->pairingID, false, key);
        EndpointConfig config;
        config.name = i == 0 ? "pair.phone" : "pair.wrist";
        config.stateFolder = std::string("/var/mobile/Library/Tellis/Pair/") + (i == 0 ? "phone" : "wrist");
        config.directory = state_->directories[i];
        config.aboutInfo = [] { return FarloSystemSettings::aboutInfoOfThisDevice(); };
        config.applyPreferences = [](const Value &request) {
            return FarloPreferencesSync::applySync(request);
        };
        // A raw pointer, because State owns the endpoints and a shared one would form a cycle. It
        // stays valid as the destructor stops the engines before State goes.
        State *s = state_.get();
        config.announcePending = [s, i](const std::string &service) {
            std::lock_guard lock(s->mutex);
            s->announced[i].push_back(service);
        };
        state_->endpoints[i] = Endpoint::create(std::move(config));
        (void)state_->endpoints[i]->start();
    }
    // Built directly rather than through the factory, so neither use() nor setEntitlements() can
    // take away the right to set faults.
    for (Side side : {Side::Phone, Side::Wrist}) {
        ClientIdentity tool;
        tool.program = "pair";
        tool.entitledToEverything = true;
        state_->faultClients[State::index(side)] =
            std::make_shared<EngineTransport>(state_->endpoints[State::index(side)], tool);
    }
    State *s = state_.get();
    // The side is read each time a transport is made, not when the factory is installed, which is
    // how use() affects later services. The lock is released before transportFor(), which takes
    // the same non-recursive mutex.
    setClientTransportFactory([s] {
        Side side;
        {
            std::lock_guard lock(s->mutex);
            side = s->current;
        }
        return s->transportFor(side);
    });
    if (linked)
        state_->join();
}

Pair::~Pair() {
    // The order matters. Restoring the factory stops new programs from attaching, the fault
    // clients disconnect while their engines still exist, and the engines are then stopped. Work
    // already queued is drained before the last references are dropped.
    restoreTransport();
    for (auto &client : state_->faultClients)
        client.reset();
    for (auto &endpoint : state_->endpoints)
        endpoint->stop();
    testing_support::DeviceEnvironment::runUntilIdle();
    for (auto &endpoint : state_->endpoints)
        endpoint.reset();
}

Endpoint &Pair::endpoint(Side side) { return *state_->endpoints[State::index(side)]; }

void Pair::use(Side side) {
    std::lock_guard lock(state_->mutex);
    state_->current = side;
}

// Switches the current side for the length of create(), so that a transport the factory makes
// meanwhile attaches to `side`, then puts the earlier choice back. The lock cannot be held across
// create(), since the factory takes it too.
std::shared_ptr<TellisService> Pair::service(Side side, const std::string &name) {
    Side previous;
    {
        std::lock_guard lock(state_->mutex);
        previous = state_->current;
        state_->current = side;
    }
    auto service = TellisService::create(name);
    use(previous);
    return service;
}

void Pair::setEntitlements(std::optional<Value> entitlements) {
    std::lock_guard lock(state_->mutex);
    state_->entitlements = std::move(entitlements);
}

// Sends the request as a fault operation and waits for idle, so its effects have settled when a
// test goes on. A failure becomes a dictionary with an "error" entry, which callers that ignore
// the answer will not notice.
Value Pair::fault(Side side, Value request) {
    xpc::Message message(request);
    message.setString(proto::kOp, proto::kOpFault);
    auto reply = state_->faultClients[State::index(side)]->request(std::move(message));
    testing_support::DeviceEnvironment::runUntilIdle();
    return reply.ok() ? reply->value() : Value::dictionary({{"error", reply.error().toValue()}});
}

void Pair::unlink() {
    fault(Side::Phone, Value::dictionary({{"fault", "unlink"}}));
    fault(Side::Wrist, Value::dictionary({{"fault", "unlink"}}));
}

void Pair::relink() {
    fault(Side::Phone, Value::dictionary({{"fault", "relink"}}));
    fault(Side::Wrist, Value::dictionary({{"fault", "relink"}}));
    // The faults lift the unlinked state on each side; the link itself comes from the new socket
    // pair made here.
    state_->join();
}

void Pair::relinkWithKey(Side side, const Data &key) {
    fault(Side::Phone, Value::dictionary({{"fault", "relink"}}));
    fault(Side::Wrist, Value::dictionary({{"fault", "relink"}}));
    // The right key is back in the directory when this returns, so a plain relink() can join the
    // two again afterwards.
    state_->join(std::make_pair(side, key));
}

// Asks the phone's engine for its devices and looks at the first one. A failed request, an empty
// list or a missing "connected" entry all count as not linked.
bool Pair::linked() {
    auto reply = state_->faultClients[0]->request([] {
        xpc::Message m;
        m.setString(proto::kOp, proto::kOpDevices);
        return m;
    }());
    if (!reply.ok())
        return false;
    const Value::Array *devices = reply->array(proto::kDevices);
    return devices && !devices->empty() && devices->front()["connected"].asBool() == true;
}

void Pair::setNearby(Side side, bool nearby) {
    fault(side, Value::dictionary({{"fault", "nearby"}, {"on", nearby}}));
}

Data Pair::key(Side side) {
    return state_->directories[State::index(side)]->key(state_->pairingID, false).valueOr({});
}

void Pair::refuseSends(Side side, int count) {
    fault(side, Value::dictionary({{"fault", "refuseSends"}, {"count", count}}));
}
void Pair::acceptWithoutIdentifier(Side side, int count) {
    fault(side, Value::dictionary({{"fault", "withoutIdentifier"}, {"count", count}}));
}
void Pair::failAfterAcceptance(Side side, int count) {
    fault(side, Value::dictionary({{"fault", "failAfterAcceptance"}, {"count", count}}));
}
void Pair::holdResults(Side side, bool hold) {
    fault(side, Value::dictionary({{"fault", "holdResults"}, {"on", hold}}));
}
void Pair::receipts(Side side, const std::string &mode, double delaySeconds) {
    fault(side, Value::dictionary({{"fault", "receipts"}, {"mode", mode}, {"seconds", delaySeconds}}));
}
void Pair::noAccount(Side side, const std::string &service, bool on) {
    fault(side, Value::dictionary({{"fault", "noAccount"}, {"service", service}, {"on", on}}));
}
std::string Pair::inject(Side side, const std::string &service, const std::string &fromID,
                         const Value &message) {
    return fault(side, Value::dictionary({{"fault", "inject"},
                                          {"service", service},
                                          {"fromID", fromID},
                                          {"kind", "message"},
                                          {"body", message}}))[proto::kGuid]
        .textOr();
}
std::string Pair::deliverResource(Side side, const std::string &service, const std::string &path,
                                  const Value &metadata, const std::string &fromID) {
    return fault(side, Value::dictionary({{"fault", "inject"},
                                          {"service", service},
                                          {"fromID", fromID},
                                          {"kind", "resource"},
                                          {"path", path},
                                          {"metadata", metadata}}))[proto::kGuid]
        .textOr();
}
void Pair::keyRoll(Side side, const std::string &mode) {
    fault(side, Value::dictionary({{"fault", "keyRoll"}, {"mode", mode}}));
}
void Pair::about(Side side, const std::string &mode, Value answer) {
    fault(side, Value::dictionary({{"fault", "about"}, {"mode", mode}, {"answer", answer}}));
}
void Pair::scriptStatistics(Side side, std::optional<Value> statistics) {
    Value request = Value::dictionary({{"fault", "statistics"}});
    // Without statistics the "answer" entry is left out altogether rather than sent as null.
    if (statistics)
        request.set("answer", *statistics);
    fault(side, request);
}
std::vector<Value> Pair::sends(Side side) {
    Value reply = fault(side, Value::dictionary({{"fault", "sent"}}));
    // The pointer leads into the local reply, so the list is copied out before the reply is
    // destroyed.
    const Value::Array *sent = reply[proto::kSent].asArray();
    return sent ? *sent : std::vector<Value>{};
}
// A copy taken under the lock, in the order announced. Nothing clears the list, so a service
// announced twice appears twice.
std::vector<std::string> Pair::announced(Side side) {
    std::lock_guard lock(state_->mutex);
    return state_->announced[State::index(side)];
}

} // namespace tellis::testing
