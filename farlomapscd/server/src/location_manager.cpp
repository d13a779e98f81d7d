/*
 * Relays location updates from the phone to one wrist application, running the phone's location
 * manager under the matching phone application's identifier. Start and stop requests hop to the
 * main queue, where the location manager and the in-use assertion are created and released. The
 * manager's callbacks then become messages to the wrist, each built by one shared sender and
 * tagged with the wrist application's own identifier. A flag set by start and cleared by stop
 * decides whether a later authorization change resumes the updates.
 */
#include <FLCServer/location_manager.h>

#include <FLMessages/extras.h>
#include <FLMessages/names.h>
#include <Skorvath/log.h>

namespace flc {

namespace {

constexpr const char *kInUseReason = "Location in use on paired cuffet";

// The wrist application whose location is the phone application's.
const std::pair<const char *, const char *> kBundleMap[] = {{"com.corvane.FarloMaps", "com.corvane.Maps"}};

} // namespace

// "com.corvane.FarloMaps" gives "com.corvane.Maps"; an identifier not in the table stands for
// itself.
std::string FLCLocationManager::effectiveIdentifierFor(const std::string &identifier) {
    for (const auto &[wrist, phone] : kBundleMap)
        if (identifier == wrist)
            return phone;
    return identifier;
}

// The same table read backwards. The first match wins, so two wrist applications sharing one phone
// identifier could not be told apart here.
std::string FLCLocationManager::bundleIdentifierFor(const std::string &effective) {
    for (const auto &[wrist, phone] : kBundleMap)
        if (effective == phone)
            return wrist;
    return effective;
}

std::shared_ptr<FLCLocationManager>
FLCLocationManager::initWithBundleIdentifier(const std::string &identifier,
                                             fl::FLDeviceConnection &connection) {
    return std::make_shared<FLCLocationManager>(identifier, effectiveIdentifierFor(identifier), connection);
}

std::shared_ptr<FLCLocationManager>
FLCLocationManager::initWithEffectiveBundleIdentifier(const std::string &effective,
                                                      fl::FLDeviceConnection &connection) {
    return std::make_shared<FLCLocationManager>(bundleIdentifierFor(effective), effective, connection);
}

FLCLocationManager::FLCLocationManager(std::string bundleIdentifier, std::string effective,
                                       fl::FLDeviceConnection &connection)
    : bundleIdentifier_(std::move(bundleIdentifier)), effectiveBundleIdentifier_(std::move(effective)),
      connection_(connection) {}

// The closure holds a strong reference, so the relay survives until the block has run even if the
// server drops it meanwhile. It must therefore be owned by a shared pointer, as both factories
// above ensure.
void FLCLocationManager::startLocationUpdate() {
    platform::Queue::main()->async([self = shared_from_this()] { self->start(); });
}

void FLCLocationManager::stopLocationUpdate() {
    platform::Queue::main()->async([self = shared_from_this()] { self->stop(); });
}

// Runs on the main queue. The authorization check comes first, so a refused relay creates no
// location manager and takes no assertion.
void FLCLocationManager::start() {
    if (!borrowsAuthorization()) {
        SKVLog("FLCServer", platform::log::Level::Error,
               "Refusing location updates for %@: it may not use another application's authorization",
               bundleIdentifier_);
        // The wrist is told through the same message as a real failure, with the location
        // framework's "denied" error, so it need not wait for updates that will not come.
        send(fl::FAILED_TO_UPDATE_LOCATION,
             fl::argumentWithErrorValue(
                 platform::Error(location::kLocationErrorDomain, location::kLocationErrorDenied), fl::ERROR));
        return;
    }
    // Made on the first permitted start and kept across stops, so later starts reuse the same
    // manager and delegate.
    if (!locationManager_) {
        locationManager_ =
            location::LocationManager::initWithEffectiveBundleIdentifier(effectiveBundleIdentifier_);
        locationManager_->setDelegate(shared_from_this());
    }
    updatingLocations_ = true;
    // A repeated start keeps the assertion already held; taking another would overwrite the one
    // that stop() has to invalidate.
    if (!inUseAssertion_)
        inUseAssertion_ = location::InUseAssertion::take(effectiveBundleIdentifier_, kInUseReason);
    locationManager_->startUpdatingLocation();
}

// Can be called without a preceding start: each step then finds nothing to end.
void FLCLocationManager::stop() {
    if (locationManager_)
        locationManager_->stopUpdatingLocation();
    // Without this, an authorization granted after the stop would start the updates again.
    updatingLocations_ = false;
    // The member is emptied as the assertion is taken out, so a second stop does not invalidate it
    // twice and the next start takes a fresh one.
    if (auto assertion = std::exchange(inUseAssertion_, nullptr))
        assertion->invalidate();
}

// Puts the optional payload first, then the identifier. That is the wrist's own identifier, not
// the effective one, since the wrist knows its application by that name.
void FLCLocationManager::send(int32_t type, std::optional<fl::FLArgument> first) {
    auto message = std::make_shared<fl::FLMessage>();
    message->setType(type);
    if (first)
        message->addArgument(*first);
    fl::FLArgument bundle;
    bundle.setTag(fl::BUNDLE_IDENTIFIER);
    bundle.setStringValue(bundleIdentifier_);
    message->addArgument(bundle);
    connection_.sendMessage(message, std::nullopt);
}

// Restarts the updates when permission arrives while they are wanted. Any other status changes
// nothing here, and the flag stays set for a later grant.
void FLCLocationManager::locationManagerDidChangeAuthorizationStatus(location::LocationManager &manager,
                                                                     int32_t status) {
    const bool granted = status == location::kAuthorizationAuthorizedAlways ||
                         status == location::kAuthorizationAuthorizedWhenInUse;
    if (granted && updatingLocations_)
        manager.startUpdatingLocation();
}

void FLCLocationManager::locationManagerDidUpdateLocations(location::LocationManager &,
                                                           const std::vector<location::Location> &locations) {
    if (locations.empty())
        return;
    send(fl::UPDATED_LOCATION, fl::argumentWithLocation(&locations.front(), fl::DATA));
}

void FLCLocationManager::locationManagerDidFailWithError(location::LocationManager &,
                                                         const platform::Error &error) {
    send(fl::FAILED_TO_UPDATE_LOCATION, fl::argumentWithErrorValue(error, fl::ERROR));
}

void FLCLocationManager::locationManagerDidPauseLocationUpdates(location::LocationManager &) {
    send(fl::DID_PAUSE_LOCATION_UPDATES, std::nullopt);
}

void FLCLocationManager::locationManagerDidResumeLocationUpdates(location::LocationManager &) {
    send(fl::DID_RESUME_LOCATION_UPDATES, std::nullopt);
}

} // namespace flc
