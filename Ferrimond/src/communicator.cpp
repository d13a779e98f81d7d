// SRXCommunicator: the messaging service, the send options by role, dispatch and pings.
#include <Ferrimond/communicator.h>
#include <Ferrimond/constants.h>
#include <Ferrimond/log.h>

#include <Tellis/constants.h>

#include <dispatch/queue.h>
#include <foundation/clock.h>
#include <foundation/format.h>

#include <algorithm>

using platform::Value;

namespace ferrimond {

namespace {

// Forwards the service's delegate calls to a communicator that may have gone.
class Adapter : public tellis::TellisServiceDelegate {
public:
    // Built in open() from weak_from_this(). Every override that needs the communicator locks this
    // pointer first, so a callback arriving after its destruction does nothing, and one under way
    // keeps it alive until the call returns.
    explicit Adapter(std::weak_ptr<SRXCommunicator> owner) : owner_(std::move(owner)) {}
    void incomingMessage(tellis::TellisService &, const tellis::TellisAccount &, const Value &message,
                         const std::string &fromID, const tellis::TellisMessageContext &) override {
        if (auto o = owner_.lock())
            o->incomingMessage(message, fromID);
    }
    void incomingData(tellis::TellisService &, const tellis::TellisAccount &, const platform::Data &data,
                      const std::string &fromID, const tellis::TellisMessageContext &) override {
        if (auto o = owner_.lock())
            o->incomingData(data, fromID);
    }
    // Goes to incomingResourceFrom, not straight to the virtual incomingResource, because the
    // sender check sits in the former.
    void incomingResource(tellis::TellisService &, const tellis::TellisAccount &, const std::string &path,
                          const Value &metadata, const std::string &fromID,
                          const tellis::TellisMessageContext &) override {
        if (auto o = owner_.lock())
            o->incomingResourceFrom(path, metadata, fromID);
    }
    // Protobufs are only logged and never reach the communicator, so neither the owner nor a
    // sender check is needed here.
    void incomingUnhandledProtobuf(tellis::TellisService &service, const tellis::TellisAccount &,
                                   const tellis::TellisProtobuf &protobuf, const std::string &fromID,
                                   const tellis::TellisMessageContext &context) override {
        logf(kDebug, "incomingUnhandledProtobuf: Received protobuf for %@ from %@ in context %@: %@",
             service.name(), fromID, context.outgoingResponseIdentifier, static_cast<int64_t>(protobuf.type));
    }
    // Ends in the virtual sendResult, so a subclass that tracks its sends sees the outcome under
    // the identifier the service reports.
    void didSendWithSuccess(tellis::TellisService &, const tellis::TellisAccount &,
                            const std::string &identifier, bool success,
                            const std::optional<platform::Error> &error) override {
        if (auto o = owner_.lock())
            o->sendResult(identifier, success, error);
    }
    void hasBeenDelivered(tellis::TellisService &, const tellis::TellisAccount &,
                          const std::string &identifier, const tellis::TellisMessageContext &) override {
        if (auto o = owner_.lock())
            o->deliveryReceipt(identifier);
    }

private:
    // Weak because the communicator itself owns this adapter through delegate_; a strong pointer
    // back would form a cycle and neither would ever be destroyed.
    std::weak_ptr<SRXCommunicator> owner_;
};

// Joins the unique identifiers for the log: accounts A and B give "(A, B)", an empty list gives
// "()". The parentheses around the conditional matter, since + binds tighter than ?:.
std::string accountsDescription(const std::vector<tellis::TellisAccount> &accounts) {
    std::string text = "(";
    for (size_t i = 0; i < accounts.size(); ++i)
        text += (i ? ", " : "") + accounts[i].uniqueID;
    return text + ")";
}

} // namespace

SRXCommunicator::SRXCommunicator() = default;

// delegate_ is set only once open() has succeeded, so an object that was never opened, or found no
// account, has nothing to remove.
SRXCommunicator::~SRXCommunicator() {
    if (service_ && delegate_)
        service_->removeDelegate(delegate_.get());
}

// Must run once a shared_ptr already owns the object, so not from a constructor: before that
// weak_from_this() is empty and the adapter would silently drop every callback.
bool SRXCommunicator::open() {
    service_ = tellis::TellisService::create(kMessagingService);
    auto accounts = service_->accounts();
    if (accounts.empty()) {
        logf(kError, "%s",
             "Tellis connected with no accounts, treating as failure.  Ensure the service plist is in place "
             "and "
             "try restarting tellisd.");
        // Dropping the service makes a failed open look like one never made: sends log and return,
        // and both device checks answer false.
        service_.reset();
        return false;
    }
    delegate_ = std::make_shared<Adapter>(weak_from_this());
    // Delivery on the main queue means the incoming handlers run there one after another,
    // whichever queue the sends are made from.
    service_->addDelegate(delegate_, platform::Queue::main());
    logf(kDebug, "Connected with accounts: %@", accountsDescription(accounts));
    return true;
}

// A second registration for the same type replaces the first. The map has no lock and
// incomingMessage reads it on the main queue, so register handlers before messages can arrive.
void SRXCommunicator::registerHandler(const std::string &messageType, Handler handler) {
    handlers_[messageType] = std::move(handler);
}

bool SRXCommunicator::hasAvailableCompanion() const {
    if (!service_)
        return false;
    // The first default paired device settles the answer: if it is not nearby the result is false,
    // whatever other devices are listed.
    for (const auto &device : service_->devices())
        if (device.isDefaultPairedDevice)
            return device.isNearby;
    return false;
}

bool SRXCommunicator::fromDefaultPairedDevice(const std::string &fromID) const {
    if (!service_)
        return false;
    for (const auto &device : service_->devices())
        if (device.isDefaultPairedDevice)
            return !fromID.empty() && device.fromID == fromID;
    return false;
}

// Each kind starts from local delivery and adds its own options. For example, File at priority 200
// with timeout 30 also carries client acknowledgement, budget bypass and a timeout of 30; File at
// priority 100 with timeout 0 adds only the acknowledgement.
Value SRXCommunicator::sendOptions(SendKind kind, int priority, uint32_t fileTimeout) {
    Value options = Value::dictionary({{tellis::TellisSendMessageOptionLocalDeliveryKey, true}});
    switch (kind) {
    case SendKind::Message:
        if (priority == kUrgentPriority)
            options.set(tellis::TellisSendMessageOptionBypassDeliveryBudgetKey, true);
        break;
    case SendKind::File:
        options.set(tellis::TellisSendMessageOptionWantsClientAcknowledgementKey, true);
        if (priority == kUrgentPriority)
            options.set(tellis::TellisSendMessageOptionBypassDeliveryBudgetKey, true);
        // Zero means no timeout was set, so the key is left out instead of sending a timeout of 0.
        if (fileTimeout != 0)
            options.set(tellis::TellisSendMessageOptionTimeoutKey, Value::unsignedInteger(fileTimeout));
        break;
    // Pings carry local delivery alone; the urgent priority that sendPing passes does not add the
    // budget bypass.
    case SendKind::Ping:
        break;
    }
    return options;
}

// Nothing is returned to the caller: a refused send shows up only in the log. The message type is
// read just for those log lines.
void SRXCommunicator::sendMessage(const Value &message, int priority) {
    const std::string type = message[kMessageType].textOr();
    if (!service_) {
        logf(kError, "%s", "Attempted to send message before connecting");
        return;
    }
    std::string identifier;
    platform::Error error;
    if (service_->sendMessage(message, {tellis::TellisDefaultPairedDevice}, priority,
                              sendOptions(SendKind::Message, priority, 0), &identifier, &error))
        logf(kInfo, "sent %@, tracking: %@", type, identifier);
    else
        logf(kError, "sendMessage FAILED for %@: %@", type, error);
}

// The timeout is read at the moment of sending, so setFileTimeout affects later files only.
// Callers keep the returned identifier to match it with a later sendResult or deliveryReceipt.
std::optional<std::string> SRXCommunicator::sendFile(const std::string &path, const Value &metadata,
                                                     int priority) {
    if (!service_) {
        logf(kError, "%s", "Attempted to send message before connecting");
        return std::nullopt;
    }
    std::string identifier;
    platform::Error error;
    if (!service_->sendResourceAtURL(path, metadata, {tellis::TellisDefaultPairedDevice}, priority,
                                     sendOptions(SendKind::File, priority, fileTimeout()), &identifier,
                                     &error)) {
        logf(kError, "sendFile FAILED for %@: %@", path, error);
        return std::nullopt;
    }
    logf(kInfo, "sent %@, tracking: %@", path, identifier);
    return identifier;
}

// The text must keep starting with "PING ", the prefix isPing looks for at the other end.
platform::Data SRXCommunicator::pingPayload() {
    std::string text = platform::format("PING - date %@\n", platform::Clock::now());
    return platform::Data(text.begin(), text.end());
}

bool SRXCommunicator::isPing(const platform::Data &data) {
    static const std::string prefix = "PING ";
    // Data shorter than the prefix must fail before std::equal, which would otherwise read past
    // its end: the four bytes "PING" give n = 4, not 5, so the answer is false.
    const size_t n = std::min(prefix.size(), data.size());
    return n == prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

void SRXCommunicator::sendPing() {
    if (!service_) {
        logf(kWarning, "%s", "Attempted to ping before connecting");
        return;
    }
    std::string identifier;
    platform::Error error;
    if (service_->sendData(pingPayload(), {tellis::TellisDefaultPairedDevice}, kUrgentPriority,
                           sendOptions(SendKind::Ping, kUrgentPriority, 0), &identifier, &error))
        console("pinged paired device, tracking: " + identifier);
    else
        console(platform::format("ping FAILED: %@", error));
}

// Checks the sender before looking at the content, then picks the handler by type. The handler
// runs synchronously, so a slow one holds up the main queue.
void SRXCommunicator::incomingMessage(const Value &message, const std::string &fromID) {
    logf(kDebug, "received %lu-key message from %@", static_cast<unsigned long>(message.size()), fromID);
    if (!fromDefaultPairedDevice(fromID)) {
        logf(kError, "dropping message from %@: not the default paired device", fromID);
        return;
    }
    const Value *type = message.find(kMessageType);
    const std::string *typeText = type ? type->asText() : nullptr;
    // A missing type, a type that is not text and an unregistered type all end as handlers_.end().
    // Past that check typeText is therefore non-null and can be dereferenced.
    auto handler = typeText ? handlers_.find(*typeText) : handlers_.end();
    if (handler == handlers_.end()) {
        logf(kError, "unknown message (%@) or handler", type ? *type : Value());
        return;
    }
    logf(kInfo, "got message: %@", *typeText);
    handler->second(message);
}

void SRXCommunicator::incomingData(const platform::Data &data, const std::string &fromID) {
    logf(kDebug, "received %lu bytes data from %@", static_cast<unsigned long>(data.size()), fromID);
    if (!fromDefaultPairedDevice(fromID)) {
        logf(kError, "dropping data from %@: not the default paired device", fromID);
        return;
    }
    if (isPing(data)) {
        console("Received ping from " + fromID + ": " + std::string(data.begin(), data.end()));
        return;
    }
    // Caps the logged excerpt at 20 bytes without running past shorter data: 300 bytes show 20, 5
    // bytes show 5.
    const size_t shown = std::min<size_t>(20, data.size());
    logf(kError, "Unexpected incoming data: for %@ from %@ in context %@: [%@]... (length: %lu)",
         kMessagingService, fromID, "",
         std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(shown)),
         static_cast<unsigned long>(data.size()));
}

void SRXCommunicator::incomingResourceFrom(const std::string &path, const Value &metadata,
                                           const std::string &fromID) {
    if (!fromDefaultPairedDevice(fromID)) {
        logf(kError, "dropping file %@ from %@: not the default paired device", path, fromID);
        return;
    }
    incomingResource(path, metadata);
}

void SRXCommunicator::sendResult(const std::string &identifier, bool success,
                                 const std::optional<platform::Error> &error) {
    logf(kDebug, "msg callback %s tracked %@ %@", success ? "OK" : "FAILED", identifier,
         error ? error->description() : std::string());
}

// Does nothing by default; a subclass that acts on delivery, such as by deleting the sent file,
// overrides it.
void SRXCommunicator::deliveryReceipt(const std::string &) {}

// By default a received file is ignored; an end that accepts files overrides this and is reached
// only after the sender check.
void SRXCommunicator::incomingResource(const std::string &, const Value &) {}

} // namespace ferrimond
