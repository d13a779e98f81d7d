// START_LOCATION_UPDATE, STOP_LOCATION_UPDATE and the server's table of location relays.
#include <FLCServer/server.h>

#include <FLMessages/extras.h>
#include <FLMessages/names.h>

namespace flc {

namespace {

// Missing and non-string identifiers both give an empty string, which the lookup below answers
// with null, so such a request is ignored.
std::string bundleOf(const fl::FLMessage &message) {
    const fl::FLArgument *argument = message.argumentForTag(fl::BUNDLE_IDENTIFIER);
    return argument && argument->stringValue() ? *argument->stringValue() : std::string();
}

} // namespace

std::shared_ptr<FLCLocationManager>
FLCServer::locationManagerForBundleIdentifier(const std::string &identifier) {
    if (identifier.empty())
        return nullptr;
    std::lock_guard lock(locationManagersMutex_);
    // operator[] inserts an empty entry for a new identifier and the reference fills it in place;
    // the lock covers both steps, so two requests cannot create two relays for one application.
    auto &relay = locationManagers_[identifier];
    if (!relay)
        relay = FLCLocationManager::initWithBundleIdentifier(identifier, *connection_);
    return relay;
}

// The table is keyed by wrist identifier, so this one is found by scanning: "com.corvane.Maps"
// finds the relay stored under "com.corvane.FarloMaps".
std::shared_ptr<FLCLocationManager>
FLCServer::locationManagerForEffectiveBundleIdentifier(const std::string &effective) {
    if (effective.empty())
        return nullptr;
    std::lock_guard lock(locationManagersMutex_);
    for (const auto &[identifier, relay] : locationManagers_)
        if (relay->effectiveBundleIdentifier() == effective)
            return relay;
    auto relay = FLCLocationManager::initWithEffectiveBundleIdentifier(effective, *connection_);
    // Stored under the wrist identifier, so that a later START_LOCATION_UPDATE finds this relay
    // instead of making another.
    locationManagers_[relay->bundleIdentifier()] = relay;
    return relay;
}

void FLCServer::startLocationUpdate(const fl::MessagePtr &message) {
    if (auto relay = locationManagerForBundleIdentifier(bundleOf(*message)))
        relay->startLocationUpdate();
}

void FLCServer::stopLocationUpdate(const fl::MessagePtr &message) {
    if (auto relay = locationManagerForBundleIdentifier(bundleOf(*message)))
        relay->stopLocationUpdate();
}

// Connecting sends the waiting initial sync; disconnecting ends all the relays.
void FLCServer::connectionDidChangeDeviceConnectivity(fl::FLDeviceConnection &, bool connected) {
    if (connected)
        return sendWaitingInitialSync();
    std::map<std::string, std::shared_ptr<FLCLocationManager>> relays;
    {
        std::lock_guard lock(locationManagersMutex_);
        // Empties the table in one step, so the stops run without the lock. Each queued stop keeps
        // its relay alive until it is done, and a start after reconnecting makes a new one.
        relays.swap(locationManagers_);
    }
    for (const auto &[identifier, relay] : relays)
        relay->stopLocationUpdate();
}

} // namespace flc
