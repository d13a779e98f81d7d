/*
 * Answers waypoint and route requests from scripted errors or from route files in the map-data
 * store. Both entry points work in two steps: under the state's lock they record the call and copy
 * the scripted error, then they hand the answer to a global queue. Handlers therefore run without
 * the lock and never inside the call that was given them. The error is fixed at the time of the
 * call, so changing it later does not affect a request already queued.
 */
#include <Skorvath/directions.h>

#include <Skorvath/resource_folders.h>
#include <Skorvath/tile_loader.h>

#include <dispatch/queue.h>
#include <foundation/files.h>
#include <foundation/plist.h>

#include <cstdio>
#include <mutex>

namespace {

// Shared by the whole process. The mutex guards the records and both scripted errors, and each
// access below takes it first.
struct DirectionsState {
    std::mutex mutex;
    skorvath_controls::DirectionsRecords records;
    std::optional<platform::Error> waypointError, directionsError;
};

DirectionsState &directionsState() {
    static DirectionsState shared;
    return shared;
}

// Gives "current", "muid 42" for a place with that identifier, or "?" for a waypoint that has
// neither the flag nor a map item.
std::string describe(const SKVComposedWaypoint &waypoint) {
    if (waypoint.isCurrentLocation)
        return "current";
    return waypoint.mapItem ? "muid " + std::to_string(waypoint.mapItem->muid) : "?";
}

// Reads the file named by the decimal identifier, so 42 reads "Routes/42.plist". An unreadable
// file, a malformed list and a missing routeID all give none, which the requester reports as no
// route.
std::optional<SKVRoute> storedRoute(uint64_t muid) {
    auto bytes = platform::files::readFile(SKVResourceCachesDirectory() + "/Routes/" + std::to_string(muid) +
                                           ".plist");
    if (!bytes.ok())
        return std::nullopt;
    auto value = platform::plist::readValue(*bytes);
    if (!value.ok() || !(*value)["routeID"].asData())
        return std::nullopt;
    SKVRoute route;
    route.routeID = *(*value)["routeID"].asData();
    route.name = (*value)["name"].textOr();
    // Only routeID is required; a route without a time gets 0 seconds.
    route.expectedTime = (*value)["expectedTime"].asDouble().value_or(0);
    return route;
}

} // namespace

SKVComposedWaypoint SKVComposedWaypoint::composedWaypointForCurrentLocation(double latitude,
                                                                            double longitude) {
    SKVComposedWaypoint waypoint;
    waypoint.isCurrentLocation = true;
    waypoint.latitude = latitude;
    waypoint.longitude = longitude;
    return waypoint;
}

void SKVComposedWaypoint::composedWaypointForMapItem(const SKVMapItemStorage &item,
                                                     const SKVMapServiceTraits &, Handler handler) {
    std::optional<platform::Error> error;
    {
        std::lock_guard lock(directionsState().mutex);
        directionsState().records.waypointResolutions.push_back(item.muid);
        error = directionsState().waypointError;
    }
    // A scripted error takes precedence. Otherwise a placeholder or the identifier 0 fails, as
    // neither names a place that a route could be stored under.
    if (!error && (item.placeholder || item.muid == 0))
        error = platform::Error(kSKVErrorDomain, kSKVErrorUnresolvedWaypoint);
    // The item is captured by value, because the caller's reference may be gone by the time the
    // block runs.
    platform::Queue::global()->async([item, error, handler = std::move(handler)] {
        if (error) {
            handler(std::nullopt, error);
            return;
        }
        SKVComposedWaypoint waypoint;
        waypoint.latitude = item.latitude;
        waypoint.longitude = item.longitude;
        // Keeping the whole item lets startRequest take the destination's identifier from the
        // waypoint.
        waypoint.mapItem = item;
        handler(std::move(waypoint), std::nullopt);
    });
}

platform::Value SKVClientCapabilities() {
    return platform::Value::dictionary({{"appMajorVersion", 1}, {"appMinorVersion", 0}, {"locale", "en_US"}});
}

// With transport 0, traffic 1, at most 3 routes, and a path from the current location to place 42,
// this gives "0/1 max 3: current -> muid 42".
std::string SKVDirectionsRequest::description() const {
    // Two signed 32-bit numbers, one unsigned and the fixed text need at most 39 characters, so 64
    // bytes hold the head untruncated. The waypoints are appended to the string, as their number
    // is not bounded.
    char head[64];
    std::snprintf(head, sizeof head, "%d/%d max %u:", routeAttributes.mainTransportType,
                  routeAttributes.trafficType, maxRouteCount);
    std::string text = head;
    for (size_t at = 0; at < waypoints.size(); ++at)
        text += (at ? " -> " : " ") + describe(waypoints[at]);
    return text;
}

SKVDirectionsRequester &SKVDirectionsRequester::sharedRequester() {
    static SKVDirectionsRequester shared;
    return shared;
}

void SKVDirectionsRequester::startRequest(const SKVDirectionsRequest &request, Handler handler) {
    std::optional<platform::Error> error;
    {
        std::lock_guard lock(directionsState().mutex);
        directionsState().records.requests.push_back(request.description());
        directionsState().records.attributes.push_back(request.routeAttributes);
        error = directionsState().directionsError;
    }
    // Only the last waypoint decides the answer. It stays unset for an empty list or a final
    // waypoint without a map item, such as the current location, and the request then ends with
    // kSKVErrorNoRoute.
    std::optional<uint64_t> destination;
    if (!request.waypoints.empty() && request.waypoints.back().mapItem)
        destination = request.waypoints.back().mapItem->muid;
    platform::Queue::global()->async([destination, error, handler = std::move(handler)] {
        if (error) {
            handler(std::nullopt, error);
            return;
        }
        // The file is read on the global queue, so the caller does not wait for the disk.
        auto route = destination ? storedRoute(*destination) : std::nullopt;
        if (!route) {
            handler(std::nullopt, platform::Error(kSKVErrorDomain, kSKVErrorNoRoute));
            return;
        }
        // The store keeps one route per destination, so a successful response holds exactly one,
        // whatever maxRouteCount asks for.
        handler(SKVDirectionsResponse{{std::move(*route)}}, std::nullopt);
    });
}

namespace skorvath_controls {

// Returns a copy made under the lock, so the caller can inspect it while further requests are
// recorded.
DirectionsRecords directionsRecords() {
    std::lock_guard lock(directionsState().mutex);
    return directionsState().records;
}

void setWaypointError(std::optional<platform::Error> error) {
    std::lock_guard lock(directionsState().mutex);
    directionsState().waypointError = std::move(error);
}

void setDirectionsError(std::optional<platform::Error> error) {
    std::lock_guard lock(directionsState().mutex);
    directionsState().directionsError = std::move(error);
}

// Clears records and both errors in one locked step. A request already queued still ends with the
// error it copied.
void resetDirections() {
    std::lock_guard lock(directionsState().mutex);
    directionsState().records = {};
    directionsState().waypointError.reset();
    directionsState().directionsError.reset();
}

} // namespace skorvath_controls
