/*
 * Converts a location to and from the stored property list, and passes the stored one to a
 * manager's delegate. Only four fields make the round trip; the rest of the record comes back with
 * its defaults. Delivery reads the file at the call but tells the delegate later, from the main
 * queue.
 */
#include <location/current_location.h>

#include <location/location_manager.h>
#include <location/predicted_destinations.h>

#include <dispatch/queue.h>
#include <foundation/files.h>
#include <foundation/plist.h>

namespace location {

namespace {
std::string currentLocationPath() { return std::string(kLocationStoreFolder) + "/Location.plist"; }
} // namespace

platform::Value currentLocationPropertyList(const Location &location) {
    return platform::Value::dictionary({{"latitude", location.latitude()},
                                        {"longitude", location.longitude()},
                                        {"horizontalAccuracy", location.record().horizontalAccuracy},
                                        {"timestamp", location.timestamp()}});
}

std::optional<Location> storedCurrentLocation() {
    auto bytes = platform::files::readFile(currentLocationPath());
    if (!bytes.ok())
        return std::nullopt;
    auto value = platform::plist::readValue(*bytes);
    // Both coordinates are required, while a missing accuracy or timestamp below becomes 0.
    if (!value.ok() || !(*value)["latitude"].asDouble() || !(*value)["longitude"].asDouble())
        return std::nullopt;
    LocationRecord record;
    record.latitude = *(*value)["latitude"].asDouble();
    record.longitude = *(*value)["longitude"].asDouble();
    record.horizontalAccuracy = (*value)["horizontalAccuracy"].asDouble().value_or(0);
    record.timestamp = (*value)["timestamp"].asDouble().value_or(0);
    return Location(record);
}

void deliverStoredLocation(const std::shared_ptr<LocationManager> &manager) {
    auto stored = storedCurrentLocation();
    if (!manager || !stored)
        return;
    // The block holds the manager strongly, keeping it alive until it runs. It checks for updating
    // only then, so a stop made in the meantime suppresses the delivery.
    platform::Queue::main()->async([manager, stored = *stored] {
        if (!manager->isUpdating())
            return;
        if (auto delegate = manager->delegate().lock())
            delegate->locationManagerDidUpdateLocations(*manager, {stored});
    });
}

} // namespace location
