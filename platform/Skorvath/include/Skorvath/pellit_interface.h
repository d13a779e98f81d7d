// The operations the map-data framework calls on the wrist companion's navigation endpoint
// "com.corvane.farlomaps.xpc.Skorvath": route details with their status and context, a route
// status alone, tile-group and reachability changes. Every argument is a plain value (route records
// travel as their encoded bytes). The companion's own interface adds its operations to these.
#pragma once

#include <xpc/interface.h>

inline constexpr const char *kSKVCompanionNavigationService = "com.corvane.farlomaps.xpc.Skorvath";

inline constexpr const char *kSKVUpdateNavigationRouteDetails =
    "updateNavigationRouteDetails:routeStatus:routeContext:";
inline constexpr const char *kSKVUpdateNavigationRouteStatus = "updateNavigationRouteStatus:";
inline constexpr const char *kSKVDidChangeActiveTileGroup = "didChangeActiveTileGroup:";
inline constexpr const char *kSKVDidChangePairedDeviceReachability = "didChangePairedDeviceReachability:";

// Adds the four operations to `interface`.
void SKVAddPellitXPCOperations(platform::xpc::Interface &interface);
platform::xpc::InterfaceRef SKVPellitXPCInterface();
