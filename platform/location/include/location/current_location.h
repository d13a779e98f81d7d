// The device's current location as the platform knows it between runs: "<kLocationStoreFolder>/
// Location.plist", a dictionary of "latitude", "longitude", "horizontalAccuracy" and "timestamp".
// A manager that starts updating while one is stored is told of it at once, on the main queue.
#pragma once

#include <location/location.h>

#include <foundation/value.h>

#include <memory>
#include <optional>

namespace location {

class LocationManager;

platform::Value currentLocationPropertyList(const Location &location);
// None without a stored location (or an unreadable one).
std::optional<Location> storedCurrentLocation();
// Tells the manager's delegate of the stored location, when there is one.
void deliverStoredLocation(const std::shared_ptr<LocationManager> &manager);

} // namespace location
