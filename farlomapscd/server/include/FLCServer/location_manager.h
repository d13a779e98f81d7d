// FLCLocationManager: the phone's location relayed to the wrist for one bundle identifier. The
// wrist maps application borrows the location authorization of the phone's maps application; no
// other identifier may borrow an application's grant, so a start for one outside the bundle map is
// answered FAILED_TO_UPDATE_LOCATION with the denied error and starts nothing.
//
// Invariants: start, stop and every platform event run on the main queue; the platform manager,
// once made, is kept; an in-use assertion is held exactly while updating; every message sent
// carries the identifier the wrist named.
#pragma once

#include <FLConnection/device_connection.h>

#include <location/location_manager.h>

#include <memory>
#include <optional>
#include <string>

namespace flc {

class FLCLocationManager : public location::LocationManagerDelegate,
                           public std::enable_shared_from_this<FLCLocationManager> {
public:
    // The bundle map's value for `identifier`, or the identifier itself.
    static std::string effectiveIdentifierFor(const std::string &identifier);
    // The bundle map's key whose value is `effective`, or `effective` itself.
    static std::string bundleIdentifierFor(const std::string &effective);

    static std::shared_ptr<FLCLocationManager> initWithBundleIdentifier(const std::string &identifier,
                                                                        fl::FLDeviceConnection &connection);
    static std::shared_ptr<FLCLocationManager>
    initWithEffectiveBundleIdentifier(const std::string &effective, fl::FLDeviceConnection &connection);

    const std::string &bundleIdentifier() const { return bundleIdentifier_; }
    const std::string &effectiveBundleIdentifier() const { return effectiveBundleIdentifier_; }

    // Both hand their work to the main queue and return at once.
    void startLocationUpdate();
    void stopLocationUpdate();

    void locationManagerDidChangeAuthorizationStatus(location::LocationManager &, int32_t status) override;
    void locationManagerDidUpdateLocations(location::LocationManager &,
                                           const std::vector<location::Location> &locations) override;
    void locationManagerDidFailWithError(location::LocationManager &, const platform::Error &error) override;
    void locationManagerDidPauseLocationUpdates(location::LocationManager &) override;
    void locationManagerDidResumeLocationUpdates(location::LocationManager &) override;

    FLCLocationManager(std::string bundleIdentifier, std::string effective,
                       fl::FLDeviceConnection &connection);

private:
    void start();
    void stop();
    bool borrowsAuthorization() const { return bundleIdentifier_ != effectiveBundleIdentifier_; }
    // Sends `type` with `first` (when given) and BUNDLE_IDENTIFIER.
    void send(int32_t type, std::optional<fl::FLArgument> first);

    const std::string bundleIdentifier_;
    const std::string effectiveBundleIdentifier_;
    fl::FLDeviceConnection &connection_;
    // Main queue only.
    bool updatingLocations_ = false;
    std::shared_ptr<location::LocationManager> locationManager_;
    std::shared_ptr<location::InUseAssertion> inUseAssertion_;
};

} // namespace flc
