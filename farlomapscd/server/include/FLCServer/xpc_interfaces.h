// The companion's two XPC endpoints and their interfaces: "com.corvane.farlomaps.xpc.Skorvath" for
// the map-data framework's navigation (FLCServerXPCInterface: SKVPellitXPCInterface, the navigation
// barrier and the session's end) and "com.corvane.farlomaps.xpc.Maps" for the phone's maps application
// (FLMapsXPCInterface, calling back on FLMapsAppXPCInterface). Each endpoint serves only peers holding the
// entitlement named as its service.
#pragma once

#include <Skorvath/pellit_interface.h>
#include <xpc/interface.h>

namespace flc {

inline constexpr const char *kSkorvathEndpoint = kSKVCompanionNavigationService;
inline constexpr const char *kMapsEndpoint = "com.corvane.farlomaps.xpc.Maps";

platform::xpc::InterfaceRef FLCServerXPCInterface();
platform::xpc::InterfaceRef FLMapsXPCInterface();
platform::xpc::InterfaceRef FLMapsAppXPCInterface();

} // namespace flc
