// One device's messaging daemon, the engine of `tellisd` (and of each end of `tellis::testing::Pair`):
// the programs' services, the link to the paired device (and up to four unknown peers), what was
// accepted and not yet settled, what waits for a program, delivery statistics, key rolls and faults.
//
// Invariants:
// - Every accepted payload gets exactly one result; what was accepted is journalled, so a daemon that
//   starts again reports each payload it had not settled as failed.
// - Traffic, results and receipts for a service are kept on disk until a program of that service has
//   seen them; while no such program is connected, "<service>.pending" is announced.
// - A peer claiming the paired device's identifier links only with proof of the pairing key.
// - Logs name service, kind, priority, size and identifier; never bodies, metadata or keys.
// - All state lives on the endpoint's serial queue; the public calls may come from any thread.
#pragma once

#include <TellisDaemon/channel.h>
#include <TellisDaemon/peer_directory.h>

#include <Tellis/constants.h>

#include <xpc/descriptor.h>
#include <xpc/message.h>

#include <dispatch/queue.h>
#include <foundation/result.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <string>

namespace tellis {

// Who a connected program is, for the entitlement checks.
struct ClientIdentity {
    std::string program;
    platform::Value entitlements = platform::Value::dictionary();
    bool entitledToEverything = false; // one process with its daemon (tests)
};

struct EndpointConfig {
    std::string name = "tellisd"; // the log's sender
    std::string stateFolder = "/var/mobile/Library/Tellis";
    std::shared_ptr<PeerDirectory> directory;
    // Announces that a service has something waiting for a program.
    std::function<void(const std::string &service)> announcePending;
    // This device's "about" answer.
    std::function<platform::Value()> aboutInfo;
    // Applies a preference sync from the paired device.
    std::function<platform::Status(const platform::Value &request)> applyPreferences;
    uint64_t maximumResourceBytes = kTellisDefaultMaxResourceBytes;
};

class Endpoint {
public:
    static std::shared_ptr<Endpoint> create(EndpointConfig config);
    ~Endpoint();
    Endpoint(const Endpoint &) = delete;
    Endpoint &operator=(const Endpoint &) = delete;

    // Reads the journal and the waiting traffic; what the journal held is reported failed.
    platform::Status start();
    // Ends every link and stops taking new ones.
    void stop();
    const platform::QueueRef &queue() const;

    // A connected socket to a peer daemon (dialed or accepted); the hello exchange starts at once.
    void attachLink(platform::xpc::FileDescriptor socket,
                    std::shared_ptr<link::LinkActivity> activity = nullptr);
    // False while a test keeps the device unlinked.
    bool linksAllowed() const;
    // Whether a dialing side should dial now: links allowed, and none to the paired device, not even
    // one in its hello exchange.
    bool wantsDial() const;
    // Hears when the link to the paired device comes (true) or ends (false), on the endpoint's queue.
    void setLinkHandler(std::function<void(bool linked)> handler);

    using EventSink = std::function<void(platform::xpc::Message event)>;
    using Reply = std::function<void(platform::xpc::Message reply)>;
    uint64_t connectClient(ClientIdentity identity, EventSink sink);
    // `reply` is null for requests that want none. Made on the endpoint's queue (a connection
    // targeting it), a request is handled there and then.
    void request(uint64_t client, platform::xpc::Message request, Reply reply);
    void disconnectClient(uint64_t client);

    struct Impl;
    explicit Endpoint(std::shared_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace tellis
