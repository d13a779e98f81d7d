// The connection's life, its observers and queues, the connection state, the service delegate and
// the options of a send.
#include "connection_internal.h"

#include <FLMessages/names.h>

#include <foundation/uuid.h>

#include <algorithm>

namespace fl {

using platform::Value;
using platform::log::Level;

// ---- Options ----

std::optional<bool> optionBool(const std::optional<SendOptions> &options, const char *key) {
    // Gives three outcomes: no value when the options or the key are absent, otherwise what asBool
    // yields. Callers rely on telling "absent" from "false", because each one picks its own
    // default through == or != against true or false.
    if (!options)
        return std::nullopt;
    auto it = options->find(key);
    return it == options->end() ? std::nullopt : it->second.asBool();
}

// With no options at all the dictionary still gets four entries: enforced remote timeouts,
// bypassed delivery budget, local delivery and fire-and-forget. The two peer-response parameters
// add theirs independently of the caller's options.
Value transportOptions(const std::optional<SendOptions> &options, bool expectsPeerResponse,
                       const std::string *peerResponseIdentifier) {
    Value out = Value::dictionary({{tellis::TellisSendMessageOptionEnforceRemoteTimeoutsKey, true},
                                   {tellis::TellisSendMessageOptionBypassDeliveryBudgetKey, true}});
    if (options)
        if (auto it = options->find(FLSendMessageOptionTimeout); it != options->end())
            out.set(tellis::TellisSendMessageOptionTimeoutKey, it->second);
    // Local delivery is the default; only an explicit true for non-local delivery lifts it, since
    // an absent key compares unequal to true.
    if (optionBool(options, FLSendMessageOptionAllowNonLocalDelivery) != true)
        out.set(tellis::TellisSendMessageOptionLocalDeliveryKey, true);
    if (optionBool(options, FLSendMessageOptionMapTile) == true)
        out.set(tellis::TellisSendMessageOptionMapTileKey, true);
    // Absent counts as yes here: nullopt != false holds, so a sender must pass an explicit false
    // to leave fire-and-forget off. The map tile test above is the opposite and needs an explicit
    // true.
    if (optionBool(options, FLSendMessageOptionFireAndForget) != false)
        out.set(tellis::TellisSendMessageOptionFireAndForgetKey, true);
    if (expectsPeerResponse)
        out.set(tellis::TellisSendMessageOptionExpectsPeerResponseKey, true);
    if (peerResponseIdentifier)
        out.set(tellis::TellisSendMessageOptionPeerResponseIdentifierKey, *peerResponseIdentifier);
    return out;
}

int transportPriority(const std::optional<SendOptions> &options) {
    return optionBool(options, FLSendMessageOptionUrgent) == true ? tellis::TellisPriorityUrgent
                                                                  : tellis::TellisPriorityDefault;
}

std::string optionsPart(const std::optional<SendOptions> &options) {
    return options ? platform::format(", options: %@", Value(*options)) : std::string();
}

// A wait of zero gives an empty string, so log lines for messages that were not held back stay
// short.
std::string enqueuedPart(double timeSpentEnqueued) {
    return timeSpentEnqueued > 0 ? platform::format(", enqueued time: %f", timeSpentEnqueued) : std::string();
}

// ---- Life ----

std::shared_ptr<FLDeviceConnection> FLDeviceConnection::create() { return make<FLDeviceConnection>(); }

FLDeviceConnection::FLDeviceConnection()
    : queue_(platform::Queue::serial("com.corvane.maps.deviceconnection")),
      resultsQueue_(platform::Queue::serial("com.corvane.maps.deviceconnection.results")) {
    observers_.reserve(5);
}

// Kept apart from the constructor because weak_from_this gives an empty pointer until a shared_ptr
// owns the object. The final status update picks up devices already known to the service, without
// waiting for a change callback.
void FLDeviceConnection::start() {
    onQueue([this] {
        tellisService_ = tellis::TellisService::create(kFLMapsProxyService);
        delegate_ = std::make_shared<Delegate>(weak_from_this());
        tellisService_->addDelegate(delegate_, queue_);
        // Send results get a delegate and a serial queue of their own, so they can be handled
        // while queue_ is busy with other work.
        resultsDelegate_ = std::make_shared<ResultsDelegate>(weak_from_this());
        tellisService_->addDelegate(resultsDelegate_, resultsQueue_);
        updateConnectionStatus();
    });
}

FLDeviceConnection::~FLDeviceConnection() {
    // The service is null if start was never called, and then there are no delegates to remove.
    if (tellisService_) {
        tellisService_->removeDelegate(delegate_.get());
        tellisService_->removeDelegate(resultsDelegate_.get());
    }
    for (auto &[identifier, metadata] : replyExpectingMessageMetadata_)
        if (metadata->timeoutTimer)
            metadata->timeoutTimer->cancel();
}

// Made once on first use and the same for every connection in this process, so a new value marks a
// new process.
const std::string &FLDeviceConnection::processUUID() {
    static const std::string uuid = platform::UUID::random().uuidString();
    return uuid;
}

// Blocks the caller until the work is done. The check for the current queue is needed because a
// sync onto a serial queue from that same queue would deadlock.
void FLDeviceConnection::onQueue(const std::function<void()> &work) {
    if (queue_->isCurrent())
        work();
    else
        queue_->sync(work);
}

// Only the first call's setUp takes effect; later calls get the existing instance and their
// argument is ignored.
std::shared_ptr<FLCPellitConnection> FLCPellitConnection::sharedInstance(const SetUp &setUp) {
    // Lives as long as the process: never ended at exit, when the queues it needs may be gone.
    static const auto *instance = new std::shared_ptr<FLCPellitConnection>(make<FLCPellitConnection>(setUp));
    return *instance;
}

// ---- Observers and queues ----

std::string FLDeviceConnection::addMessageObserverForType(int32_t type, MessageCallback callback) {
    std::string token = platform::UUID::random().uuidString();
    std::lock_guard lock(observersLock_);
    messageObservers_[type][token] = std::move(callback);
    return token;
}

// The type must be the one given at registration, since tokens are looked up within their type's
// map. An unknown token or type is ignored.
void FLDeviceConnection::removeMessageObserver(const std::optional<std::string> &token, int32_t type) {
    if (!token)
        return;
    std::lock_guard lock(observersLock_);
    if (auto it = messageObservers_.find(type); it != messageObservers_.end())
        it->second.erase(*token);
}

// Observers are kept as plain pointers and are not owned, so they must be removed before they are
// destroyed. Adding one twice keeps a single entry, and one removal is then enough.
void FLDeviceConnection::addConnectionObserver(FLDeviceConnectionObserver *observer) {
    if (!observer)
        return;
    std::lock_guard lock(observersLock_);
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void FLDeviceConnection::removeConnectionObserver(FLDeviceConnectionObserver *observer) {
    std::lock_guard lock(observersLock_);
    std::erase(observers_, observer);
}

// Returns a copy so that notification loops run without observersLock_, which lets an observer add
// or remove observers from inside its callback.
std::vector<FLDeviceConnectionObserver *> FLDeviceConnection::connectionObservers() {
    std::lock_guard lock(observersLock_);
    return observers_;
}

void FLDeviceConnection::setMessageQueue(std::shared_ptr<FLMessageQueue> queue, int32_t type) {
    std::lock_guard lock(messageQueuesLock_);
    messageQueues_[type] = std::move(queue);
}

// Creates a default queue on the first request for a type and stores it, so later calls share it.
// Setting a null queue for a type therefore leads to a fresh default one at the next lookup.
std::shared_ptr<FLMessageQueue> FLDeviceConnection::messageQueueForType(int32_t type) {
    std::lock_guard lock(messageQueuesLock_);
    auto &queue = messageQueues_[type];
    if (!queue)
        queue = std::make_shared<FLMessageQueue>();
    return queue;
}

// ---- Connection state ----

namespace {

Value describeDevices(const std::vector<tellis::TellisDevice> &devices) {
    Value::Array out;
    for (const auto &d : devices)
        out.push_back(Value::dictionary({{"identifier", d.uniqueID},
                                         {"name", d.name},
                                         {"defaultPaired", d.isDefaultPairedDevice},
                                         {"connected", d.isConnected},
                                         {"nearby", d.isNearby}}));
    return Value(std::move(out));
}

} // namespace

// An empty fromID is refused outright; otherwise it would match a default paired device whose own
// fromID is still empty.
bool FLDeviceConnection::isFromDefaultPairedDevice(const std::string &fromID) const {
    const auto devices = tellisService_->devices();
    return std::any_of(devices.begin(), devices.end(), [&](const tellis::TellisDevice &d) {
        return d.isDefaultPairedDevice && !fromID.empty() && d.fromID == fromID;
    });
}

// Connected means that some device is both default paired and connected; being nearby does not
// count. Runs on queue_, from start and from both device callbacks.
void FLDeviceConnection::updateConnectionStatus() {
    const auto devices = tellisService_->devices();
    SKVLog(kConnectionCategory, Level::Info, "Updating connection status with devices: %@",
           describeDevices(devices));
    const bool connected = std::any_of(devices.begin(), devices.end(), [](const tellis::TellisDevice &d) {
        return d.isDefaultPairedDevice && d.isConnected;
    });
    SKVLog(kConnectionCategory, Level::Info, "New connection status: connected: %i", connected);
    // The exchange stores the new state and yields the old one in a single step, so a device
    // change that leaves connectivity alone, such as a new name, ends here without notifying
    // anyone.
    if (connected_.exchange(connected) == connected)
        return;
    if (!connected) {
        std::map<std::string, ReplyCallback> callbacks;
        std::map<std::string, std::shared_ptr<Metadata>> metadata;
        {
            // Swapping both maps out under the lock takes the waiting requests away from later
            // lookups, and lets the callbacks below run unlocked, so they may start new sends.
            std::lock_guard lock(replyCallbackBlocksLock_);
            callbacks.swap(replyCallbackBlocks_);
            metadata.swap(replyExpectingMessageMetadata_);
        }
        if (!callbacks.empty())
            SKVLog(kConnectionCategory, Level::Error,
                   "Canceling %i requests due to lost connection to paired device",
                   static_cast<int>(callbacks.size()));
        // Timers are cancelled before the callbacks run, since these requests now end with the
        // disconnected error and no longer need a timeout.
        for (auto &[identifier, record] : metadata)
            if (auto timer = std::exchange(record->timeoutTimer, nullptr))
                timer->cancel();
        for (auto &[identifier, callback] : callbacks)
            callback(nullptr, connectionError(FLDeviceConnectionErrorDisconnected));
    }
    // Observers hear of the change after pending requests have failed. On connecting, each is told
    // of connectivity first and asked to synchronize second.
    for (FLDeviceConnectionObserver *observer : connectionObservers()) {
        observer->connectionDidChangeDeviceConnectivity(*this, connected);
        if (connected)
            observer->connectionNeedsStateSynchronization(*this);
    }
}

// A changed UUID means the peer runs as a new process and may have lost its state. The first UUID
// seen also counts as a change: for the sequence A, A, B observers are called at the first A and
// at B.
void FLDeviceConnection::updateReceiverProcessUUID(const std::optional<std::string> &senderUUID) {
    if (!senderUUID)
        return;
    {
        // The lock covers only the compare and store and is released before observers are called,
        // so they can use the connection freely.
        std::lock_guard lock(receiverProcessUUIDLock_);
        if (receiverProcessUUID_ == senderUUID)
            return;
        SKVLog(kConnectionCategory, Level::Info,
               "Receiver process UUID changed (old: %@, new: %@). Requesting clients re-sync state if "
               "necessary.",
               receiverProcessUUID_ ? Value(*receiverProcessUUID_) : Value(), *senderUUID);
        receiverProcessUUID_ = senderUUID;
    }
    for (FLDeviceConnectionObserver *observer : connectionObservers())
        observer->connectionNeedsStateSynchronization(*this);
}

// ---- The service's delegate calls (on the connection's queue) ----

void FLDeviceConnection::Delegate::incomingData(tellis::TellisService &, const tellis::TellisAccount &,
                                                const platform::Data &data, const std::string &fromID,
                                                const tellis::TellisMessageContext &context) {
    // The delegate holds the connection weakly: a call arriving after its end does nothing, and a
    // successful lock keeps it alive for the duration of the call.
    if (auto connection = connection_.lock())
        connection->incomingData(data, fromID, context);
}

void FLDeviceConnection::ResultsDelegate::didSendWithSuccess(tellis::TellisService &,
                                                             const tellis::TellisAccount &,
                                                             const std::string &identifier, bool success,
                                                             const std::optional<platform::Error> &error) {
    if (auto connection = connection_.lock())
        connection->didSend(identifier, success, error);
}

void FLDeviceConnection::Delegate::devicesChanged(tellis::TellisService &,
                                                  const std::vector<tellis::TellisDevice> &) {
    if (auto connection = connection_.lock())
        connection->updateConnectionStatus();
}

void FLDeviceConnection::Delegate::nearbyDevicesChanged(tellis::TellisService &,
                                                        const std::vector<tellis::TellisDevice> &) {
    if (auto connection = connection_.lock())
        connection->updateConnectionStatus();
}

} // namespace fl
