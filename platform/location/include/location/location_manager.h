// The platform's location manager as applications use it: made for the application whose location
// authorization it uses (its effective bundle identifier), it reports to a delegate on the main
// queue: authorization changes, new locations, failures, pauses and resumes. In-use assertions
// mark that an application is using location on behalf of another device.
//
// Invariants: the platform tells only managers that are updating, and only of events scripted for
// their effective bundle identifier (location_controls); an assertion is held from take() until
// invalidate() or its end.
#pragma once

#include <location/location.h>

#include <dispatch/queue.h>
#include <foundation/error.h>

#include <memory>
#include <string>
#include <vector>

namespace location {

inline constexpr const char *kLocationErrorDomain = "kCLErrorDomain";
enum LocationErrorCode : int64_t { kLocationErrorUnknown = 0, kLocationErrorDenied = 1 };

// The platform's authorization states; 3 and 4 grant location.
enum AuthorizationStatus : int32_t {
    kAuthorizationNotDetermined = 0,
    kAuthorizationRestricted = 1,
    kAuthorizationDenied = 2,
    kAuthorizationAuthorizedAlways = 3,
    kAuthorizationAuthorizedWhenInUse = 4,
};

class LocationManager;

class LocationManagerDelegate {
public:
    virtual ~LocationManagerDelegate() = default;
    virtual void locationManagerDidChangeAuthorizationStatus(LocationManager &, int32_t /*status*/) {}
    virtual void locationManagerDidUpdateLocations(LocationManager &, const std::vector<Location> &) {}
    virtual void locationManagerDidFailWithError(LocationManager &, const platform::Error &) {}
    virtual void locationManagerDidPauseLocationUpdates(LocationManager &) {}
    virtual void locationManagerDidResumeLocationUpdates(LocationManager &) {}
};

class LocationManager : public std::enable_shared_from_this<LocationManager> {
public:
    static std::shared_ptr<LocationManager> initWithEffectiveBundleIdentifier(std::string identifier);
    ~LocationManager();
    LocationManager(const LocationManager &) = delete;
    LocationManager &operator=(const LocationManager &) = delete;

    const std::string &effectiveBundleIdentifier() const { return effectiveBundleIdentifier_; }
    // Held weakly.
    void setDelegate(const std::shared_ptr<LocationManagerDelegate> &delegate);
    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdating() const;

    // Used by the controls.
    std::weak_ptr<LocationManagerDelegate> delegate() const;

    explicit LocationManager(std::string identifier);

private:
    const std::string effectiveBundleIdentifier_;
    mutable std::mutex mutex_;
    std::weak_ptr<LocationManagerDelegate> delegate_;
    bool updating_ = false;
};

class InUseAssertion {
public:
    static std::shared_ptr<InUseAssertion> take(const std::string &bundleIdentifier,
                                                const std::string &reason);
    ~InUseAssertion();
    void invalidate();

    InUseAssertion(std::string bundleIdentifier, std::string reason);

private:
    const std::string bundleIdentifier_;
    const std::string reason_;
    std::mutex mutex_;
    bool valid_ = true;
};

} // namespace location

// Scripted events per effective bundle identifier and the records tests read (reset by
// location_testing).
namespace location_controls {

struct Records {
    std::vector<std::string> managers; // effective bundle identifier of each manager made
    std::vector<std::string> starts;   // of each start, its manager's identifier
    std::vector<std::string> stops;
};
Records records();
// Assertions held now: "<bundle identifier>: <reason>".
std::vector<std::string> heldAssertions();
// Each tells every updating manager of `identifier`'s delegate, on the main queue.
void deliverLocations(const std::string &identifier, const std::vector<location::Location> &locations);
void fail(const std::string &identifier, const platform::Error &error);
void pause(const std::string &identifier);
void resume(const std::string &identifier);
// Tells every manager of `identifier` (updating or not).
void changeAuthorization(const std::string &identifier, int32_t status);
void reset();

} // namespace location_controls
