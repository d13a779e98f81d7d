// The map-data framework's directions as the companion asks them: waypoints (the current location,
// or one resolved for a map item), a directions request with its route attributes, and the shared
// requester answering it with routes from the map-data store: "<SKVResourceCachesDirectory()>/
// Routes/<destination muid>.plist", a dictionary of "routeID" (bytes), "name" and "expectedTime"
// (seconds).
//
// Invariants: every resolution and request completes exactly once, on a global queue, with a result
// or an error; a scripted error (skorvath_controls) replaces the store's answer.
#pragma once

#include <Skorvath/lookups.h>
#include <Skorvath/map_item.h>

#include <foundation/error.h>
#include <foundation/value.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

enum SKVDirectionsErrorCode : int64_t { kSKVErrorNoRoute = 3, kSKVErrorUnresolvedWaypoint = 4 };

class SKVComposedWaypoint {
public:
    using Handler = std::function<void(std::optional<SKVComposedWaypoint>, std::optional<platform::Error>)>;
    static SKVComposedWaypoint composedWaypointForCurrentLocation(double latitude, double longitude);
    // Resolves the map item's place; a placeholder or a place without identifier does not resolve.
    static void composedWaypointForMapItem(const SKVMapItemStorage &item, const SKVMapServiceTraits &traits,
                                           Handler handler);

    bool isCurrentLocation = false;
    double latitude = 0, longitude = 0;
    // The resolved place (none for the current location).
    std::optional<SKVMapItemStorage> mapItem;
};

struct SKVRouteAttributes {
    int32_t mainTransportType = 0;
    int32_t trafficType = 0;
    bool includeTrafficAlongRoute = false;
    int32_t basicPointsToBeIncluded = 0;
    bool includeHistoricTravelTime = false;
    bool includeZilchPoints = false;
    double timePoint = 0; // seconds since the reference date
    int32_t timePointType = 0;
};

// What the phone's map-data framework says it can show (its version and locale).
platform::Value SKVClientCapabilities();

struct SKVDirectionsRequest {
    platform::Value clientCapabilities;
    SKVRouteAttributes routeAttributes;
    uint32_t maxRouteCount = 0;
    std::vector<SKVComposedWaypoint> waypoints;
    // "<transport>/<traffic> max <n>: <origin> -> <destination>" for records and logs.
    std::string description() const;
};

struct SKVRoute {
    platform::Data routeID;
    std::string name;
    double expectedTime = 0;
};

struct SKVDirectionsResponse {
    std::vector<SKVRoute> routes;
};

class SKVDirectionsRequester {
public:
    using Handler = std::function<void(std::optional<SKVDirectionsResponse>, std::optional<platform::Error>)>;
    static SKVDirectionsRequester &sharedRequester();
    // Routes to the last waypoint's place; without one stored, kSKVErrorNoRoute.
    void startRequest(const SKVDirectionsRequest &request, Handler handler);
};

namespace skorvath_controls {

struct DirectionsRecords {
    std::vector<uint64_t> waypointResolutions; // muid of each map item resolved
    std::vector<std::string> requests;         // SKVDirectionsRequest::description()
    std::vector<SKVRouteAttributes> attributes;
};
DirectionsRecords directionsRecords();
void setWaypointError(std::optional<platform::Error> error);
void setDirectionsError(std::optional<platform::Error> error);
void resetDirections();

} // namespace skorvath_controls
