// The companion's two XPC endpoints and their interfaces: "com.corvane.farlomaps.xpc.Skorvath" for
// the map-data framework's navigation (FLCServerXPCInterface) and "com.corvane.farlomaps.xpc.Maps"
// for the phone's maps application (FLMapsXPCInterface, calling back on FLMapsAppXPCInterface).
// Each endpoint serves only peers holding the entitlement named as its service.
#pragma once

#include <xpc/interface.h>

namespace flc {

inline constexpr const char *kSkorvathEndpoint = "com.corvane.farlomaps.xpc.Skorvath";
inline constexpr const char *kMapsEndpoint = "com.corvane.farlomaps.xpc.Maps";

platform::xpc::InterfaceRef FLCServerXPCInterface();
platform::xpc::InterfaceRef FLMapsXPCInterface();
platform::xpc::InterfaceRef FLMapsAppXPCInterface();

} // namespace flc
