// A program's messaging service by name: its accounts, the paired devices it can reach, sending a
// dictionary, data, a protobuf or a file with metadata, and the delegate calls that bring incoming
// traffic, send results, delivery receipts and device changes.
//
// Invariants:
// - The program has an account on a service only when its entitlement
//   "com.corvane.private.tellis.messaging" is an array holding the service's name; without one,
//   accounts() is empty, nothing arrives and every send fails.
// - A send accepted by the daemon answers an upper-case UUID identifier, and exactly one send
//   result (didSendWithSuccess) follows for it, in this process or, when it has gone, in the
//   service's next one.
// - Delegates are held weakly and called on the queue they were added with; traffic that arrives
//   before the first delegate is added waits for it. The daemon forgets an event once every
//   delegate has been called with it.
// - A file is opened here and handed to the daemon as a descriptor; the daemon opens no path of a
//   program's. An incoming file lies under "/var/mobile/Library/Tellis/Incoming/" until the delegate
//   call returns; a delegate that wants it moves it away.
#pragma once

#include <Tellis/constants.h>

#include <dispatch/queue.h>
#include <foundation/error.h>
#include <foundation/value.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tellis {

struct TellisAccount {
    std::string uniqueID;
    std::string serviceName;
};

struct TellisDevice {
    std::string uniqueID;
    std::string name;
    std::string modelIdentifier;
    bool isDefaultPairedDevice = false;
    bool isConnected = false;
    bool isNearby = false; // reachable over the local link
    std::string fromID;    // how its traffic names its sender

    bool operator==(const TellisDevice &) const = default;
};

struct TellisMessageContext {
    std::string outgoingResponseIdentifier; // the incoming payload's own identifier
    std::string incomingResponseIdentifier; // the identifier of the payload it answers, or empty
    bool expectsPeerResponse = false;
};

struct TellisProtobuf {
    uint16_t type = 0;
    bool isResponse = false;
    platform::Data data;
};

class TellisService;

class TellisServiceDelegate {
public:
    virtual ~TellisServiceDelegate() = default;
    virtual void incomingMessage(TellisService &, const TellisAccount &, const platform::Value & /*message*/,
                                 const std::string & /*fromID*/, const TellisMessageContext &) {}
    virtual void incomingData(TellisService &, const TellisAccount &, const platform::Data &,
                              const std::string &, const TellisMessageContext &) {}
    // `path`: the file's device path; `metadata`: the sender's dictionary.
    virtual void incomingResource(TellisService &, const TellisAccount &, const std::string & /*path*/,
                                  const platform::Value & /*metadata*/, const std::string &,
                                  const TellisMessageContext &) {}
    virtual void incomingUnhandledProtobuf(TellisService &, const TellisAccount &, const TellisProtobuf &,
                                           const std::string &, const TellisMessageContext &) {}
    virtual void didSendWithSuccess(TellisService &, const TellisAccount &,
                                    const std::string & /*identifier*/, bool /*success*/,
                                    const std::optional<platform::Error> &) {}
    // A delivery receipt: the receiving program has seen the payload.
    virtual void hasBeenDelivered(TellisService &, const TellisAccount &, const std::string & /*identifier*/,
                                  const TellisMessageContext &) {}
    virtual void devicesChanged(TellisService &, const std::vector<TellisDevice> &) {}
    virtual void nearbyDevicesChanged(TellisService &, const std::vector<TellisDevice> &) {}
};

using TellisDestinations = std::set<std::string>;

class TellisService : public std::enable_shared_from_this<TellisService> {
public:
    // Opens the service; a service the program may not use has no accounts.
    static std::shared_ptr<TellisService> create(std::string name);
    ~TellisService();
    TellisService(const TellisService &) = delete;
    TellisService &operator=(const TellisService &) = delete;

    const std::string &name() const { return name_; }
    std::vector<TellisAccount> accounts() const;
    std::vector<TellisDevice> devices() const;

    void addDelegate(const std::shared_ptr<TellisServiceDelegate> &delegate, platform::QueueRef queue);
    void removeDelegate(const TellisServiceDelegate *delegate);

    // Each answers true with the payload's identifier in `identifier` (empty only when the daemon,
    // as a test asked, gave none), or false with the reason in `error`. `priority`: 100, 200 or 300.
    bool sendMessage(const platform::Value &message, const TellisDestinations &destinations, int priority,
                     const platform::Value &options, std::string *identifier, platform::Error *error);
    bool sendData(const platform::Data &data, const TellisDestinations &destinations, int priority,
                  const platform::Value &options, std::string *identifier, platform::Error *error);
    bool sendProtobuf(const TellisProtobuf &protobuf, const TellisDestinations &destinations, int priority,
                      const platform::Value &options, std::string *identifier, platform::Error *error);
    // `url`: a file URL or a device path.
    bool sendResourceAtURL(const std::string &url, const platform::Value &metadata,
                           const TellisDestinations &destinations, int priority,
                           const platform::Value &options, std::string *identifier, platform::Error *error);

    void setPreferInfraWiFi(bool prefer);

    struct State;
    TellisService(std::string name, std::shared_ptr<State> state);

private:
    std::string name_;
    std::shared_ptr<State> state_;
};

} // namespace tellis
