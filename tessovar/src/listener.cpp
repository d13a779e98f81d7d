// The listening connection.
#include <tessovar/listener.h>

#include <tessovar/log.h>
#include <tessovar/protocol.h>

#include <FarloRegistry/properties.h>

#include <xpc/notify.h>

namespace tessovar {

using FarloRegistry::FRPairedDeviceRegistry;
using platform::Value;

namespace {

// Tells a host when the default paired device comes within reach or leaves it, as attach and
// detach messages on its connection. Proximity callbacks, pairing notifications and a changed
// identifier all lead to _checkNearbyDevices(), which sends only when the state differs from the
// last one. State is read and changed on the serial queue_, so the handlers need no lock.
// initWithBrevockContext() comes first, monitorSocket() then watches for the host closing, and
// end() takes everything down once.
std::optional<std::string> udidOf(const FarloRegistry::FRDeviceRef &device) {
    if (!device)
        return std::nullopt;
    auto udid = device->valueForProperty(FarloRegistry::FRDevicePropertyUDID);
    if (!udid || !udid->asText())
        return std::nullopt;
    return *udid->asText();
}

std::string describe(const FarloRegistry::FRDeviceRef &device) {
    return device ? device->deviceID() : "(null)";
}

} // namespace

TVXService::TVXService(std::unique_ptr<TVXHostConnection> record)
    : queue_(platform::Queue::serial(kListenerQueueLabel)), context_(std::move(record)) {}

TVXService::~TVXService() = default;

std::shared_ptr<TVXService> TVXService::initWithBrevockContext(std::unique_ptr<TVXHostConnection> record) {
    auto service = std::make_shared<TVXService>(std::move(record));
    // Start-up cannot happen in the constructor: start() calls shared_from_this(), which needs a
    // shared_ptr that already owns the object.
    service->queue_->sync([&] { service->start(); });
    return service;
}

std::string TVXService::clientName() const {
    std::string name;
    // Read on the queue because end() drops context_ there; after that the name is empty.
    queue_->sync([&] { name = context_ ? context_->clientName() : std::string(); });
    return name;
}

void TVXService::start() {
    transaction_.emplace();
    // The service owns itself from here on, so it outlives the caller's pointer. Only end() breaks
    // this cycle.
    keepAlive_ = shared_from_this();
    service_ = tellis::TellisService::create(kTellisServiceName);
    device_ = FRPairedDeviceRegistry::sharedInstance().getActivePairedDevice();
    // Starting from "away" makes a device that is already near produce an attach in the check at
    // the end of start(), while an absent one produces no message.
    nearby_ = false;
    // Observed before the first check: a change meanwhile reaches this queue after it, so none is lost.
    if (device_)
        observeDevice();
    // The observers hold a weak pointer, so a registration alone does not keep the service alive,
    // and a late notification finds nothing to call.
    std::weak_ptr<TVXService> weak = weak_from_this();
    auto &centre = platform::NotificationCenter::defaultCenter();
    pairObserver_ = centre.addObserver(
        FarloRegistry::FRPairedDeviceRegistryDeviceDidPairNotification, nullptr,
        [weak](const platform::Notification &) {
            if (auto self = weak.lock())
                self->_cuffetDidPair();
        },
        queue_);
    unpairObserver_ = centre.addObserver(
        FarloRegistry::FRPairedDeviceRegistryDeviceDidUnpairNotification, nullptr,
        [weak](const platform::Notification &notification) {
            if (auto self = weak.lock())
                self->_cuffetDidUnpair(notification.userInfo[FarloRegistry::kFRDeviceIDKey].textOr());
        },
        queue_);
    _checkNearbyDevices(service_->devices());
}

// Needs device_ and service_ to be set; callers test device_ first. stopObservingDevice() undoes
// both registrations.
void TVXService::observeDevice() {
    service_->addDelegate(shared_from_this(), queue_);
    device_->addPropertyObserver(shared_from_this(),
                                 {FarloRegistry::FRDevicePropertyName, FarloRegistry::FRDevicePropertyUDID});
}

// Acts on the device held now, so it has to run before device_ is replaced or reset and while
// service_ still exists.
void TVXService::stopObservingDevice() {
    if (!device_)
        return;
    device_->removePropertyObserver(this);
    service_->removeDelegate(this);
}

// Returns false, with no monitor installed, when the context is gone, the socket is negative or
// the descriptor source cannot be made.
bool TVXService::monitorSocket() {
    bool watching = false;
    queue_->sync([&] {
        const int fd = context_ ? context_->connection()->socket() : -1;
        if (fd < 0)
            return;
        auto source =
            platform::DescriptorSource::make(fd, platform::DescriptorSource::Direction::Read, queue_);
        if (!source.ok())
            return;
        monitor_ = *source;
        std::weak_ptr<TVXService> weak = weak_from_this();
        monitor_->setEventHandler([weak] {
            auto self = weak.lock();
            // An event may already be queued when end() runs, so a cancelled monitor alone is not
            // enough to rule out a late call.
            if (!self || self->ended_)
                return;
            Value message;
            int result = 0;
            self->receiveMessageWithError(message, result);
            // Any readable event finishes the service. The host closing is the expected case and
            // passes quietly; a real message or another receive error is logged first.
            if (result != Brevock::kReceiveClosed)
                TVX_ERROR("-[TVXService initWithBrevockContext:]_block_invoke",
                          "Got unexpected incoming_message: %@", message);
            self->end();
        });
        monitor_->resume();
        watching = true;
    });
    return watching;
}

void TVXService::failWithError(const std::string &code) {
    queue_->sync([&] {
        // The error goes out before end(), which closes the connection and drops the context.
        if (context_)
            secure_send_error(*context_, code);
        end();
    });
}

bool TVXService::receiveMessageWithError(Value &message, int &result) {
    // Without a context the result is "closed", so callers handle an ended service just like a
    // host that hung up.
    result = context_ ? context_->connection()->receiveMessage(message) : Brevock::kReceiveClosed;
    return result == Brevock::kReceiveSucceeded;
}

// Example: with nearby_ false and a near default device "UDID-A", an attach goes out and
// announcedUDID_ becomes "UDID-A". A later list in which that device is away, or missing, gives a
// detach for "UDID-A" and clears announcedUDID_.
void TVXService::_checkNearbyDevices(const std::vector<tellis::TellisDevice> &devices) {
    // Stays false for an empty list or one without a default paired device, so both count as out
    // of reach.
    bool nearby = false;
    for (const auto &device : devices)
        if (device.isDefaultPairedDevice) {
            nearby = device.isNearby;
            break;
        }
    // Several sources report the same state, and this comparison keeps repeats from reaching the
    // host.
    if (nearby == nearby_ || !context_)
        return;
    // Leaving reach names the device the host was told of (the unpaired one, or one whose
    // identifier went meanwhile), so attach and detach alternate and name the same device.
    auto udid = !nearby && announcedUDID_ ? announcedUDID_ : udidOf(device_);
    nearby_ = nearby;
    TVX_DEBUG("-[TVXService _checkNearbyDevices:]", "nearbyState changed to %d for %@", nearby ? 1 : 0,
              describe(device_));
    if (!udid) {
        TVX_ERROR("-[TVXService _checkNearbyDevices:]",
                  "Got nil UDID from device (Cuffet UDID is unavailable before first unlock): %@.",
                  describe(device_));
        // Back to "away", since the host was told nothing. The next check then sees a change again
        // and can send the attach once the identifier is readable; left at true, that attach would
        // be skipped.
        nearby_ = false;
        return;
    }
    Value event =
        Value::dictionary({{kCommandKey, nearby ? kPellitAttach : kPellitDetach}, {kPellitUDIDKey, *udid}});
    // Both state fields are updated before the send, so a failed send is logged and not repeated
    // by the next check.
    announcedUDID_ = nearby ? udid : std::nullopt;
    if (int failed = context_->send(event))
        TVX_ERROR("-[TVXService _checkNearbyDevices:]", "Failed to send attach/detach message: %x", failed);
}

void TVXService::devicesChanged(tellis::TellisService &, const std::vector<tellis::TellisDevice> &devices) {
    _checkNearbyDevices(devices);
}

void TVXService::nearbyDevicesChanged(tellis::TellisService &,
                                      const std::vector<tellis::TellisDevice> &devices) {
    _checkNearbyDevices(devices);
}

void TVXService::devicePropertyDidChange(const FarloRegistry::FRDeviceRef &, const std::string &property,
                                         const std::optional<Value> &fromValue) {
    std::weak_ptr<TVXService> weak = weak_from_this();
    // The property observer is registered without a queue, unlike the delegate, so the change is
    // moved to queue_ here with its own copies of the arguments.
    queue_->async([weak, property, fromValue] {
        if (auto self = weak.lock())
            self->propertyChanged(property, fromValue);
    });
}

void TVXService::propertyChanged(const std::string &property, const std::optional<Value> &fromValue) {
    // The block was queued earlier; the service may have ended or the device been unpaired in
    // between.
    if (ended_ || !device_)
        return;
    const std::string from = fromValue ? fromValue->textOr("(null)") : "(null)";
    // The new value is read now, not at the time of the change, so after two quick changes both
    // log lines may show the latest one.
    const std::string to = device_->valueForProperty(property).value_or(Value()).textOr("(null)");
    if (property == FarloRegistry::FRDevicePropertyName) {
        TVX_DEBUG("-[TVXService device:propertyDidChange:fromValue:]", "Cuffet Name changed from: %@ to %@",
                  from, to);
        (void)platform::xpc::notify::post(kPairedDeviceNameChangedNotification);
    } else if (property == FarloRegistry::FRDevicePropertyUDID) {
        TVX_DEBUG("-[TVXService device:propertyDidChange:fromValue:]", "Cuffet UDID changed from: %@ to %@",
                  from, to);
        // An identifier that has just appeared releases an attach that was held back for want of
        // one.
        _checkNearbyDevices(service_->devices());
    }
}

void TVXService::_cuffetDidPair() {
    if (ended_)
        return;
    auto paired = FRPairedDeviceRegistry::sharedInstance().getActivePairedDevice();
    // The same device announced again keeps its observers, so they are not registered twice.
    if (device_ && paired && device_->deviceID() == paired->deviceID()) {
        _checkNearbyDevices(service_->devices());
        return;
    }
    // The old device's observers go before device_ is overwritten, because afterwards nothing here
    // could reach them.
    stopObservingDevice();
    device_ = paired;
    if (device_)
        observeDevice();
    else
        TVX_ERROR("-[TVXService _cuffetDidPair:]",
                  "Got a pair notification, but device is nil. This is bad.");
    _checkNearbyDevices(service_->devices());
}

// An empty deviceID, as from a notification without that key, is treated as the held device going.
void TVXService::_cuffetDidUnpair(const std::string &deviceID) {
    if (ended_)
        return;
    // Another device went: the held one is still the one to follow.
    if (device_ && !deviceID.empty() && deviceID != device_->deviceID() &&
        FRPairedDeviceRegistry::sharedInstance().getActivePairedDevice() == device_) {
        _checkNearbyDevices(service_->devices());
        return;
    }
    // The delegate goes too, so later proximity changes are not heard until a new pairing. The
    // check still runs with device_ held, which keeps its name for the log and its identifier for
    // lookup.
    stopObservingDevice();
    _checkNearbyDevices(service_->devices());
    device_.reset();
}

void TVXService::end() {
    if (ended_)
        return;
    // Set first, so that handlers already waiting on the queue return without touching the members
    // reset below.
    ended_ = true;
    if (monitor_)
        monitor_->cancel();
    monitor_.reset();
    pairObserver_.remove();
    unpairObserver_.remove();
    // Uses both device_ and service_, so it must precede their resets.
    stopObservingDevice();
    device_.reset();
    if (context_)
        context_->close();
    context_.reset();
    service_.reset();
    transaction_.reset();
    // The last strong reference may be this one; let the current block finish with `this` alive.
    platform::Queue::global()->async([self = std::move(keepAlive_)] {});
}

} // namespace tessovar
