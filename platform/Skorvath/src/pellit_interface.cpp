/*
 * Builds the XPC interface of four operations whose arguments are all plain values: three for the
 * route details, one for each of the others.
 */
#include <Skorvath/pellit_interface.h>

void SKVAddPellitXPCOperations(platform::xpc::Interface &interface) {
    const auto value = platform::xpc::ArgumentKind::value();
    interface.add(kSKVDidChangeActiveTileGroup, {value})
        .add(kSKVUpdateNavigationRouteDetails, {value, value, value})
        .add(kSKVUpdateNavigationRouteStatus, {value})
        .add(kSKVDidChangePairedDeviceReachability, {value});
}

// Built by the first call, which the language makes safe between threads; later calls share the
// same object.
platform::xpc::InterfaceRef SKVPellitXPCInterface() {
    static const platform::xpc::InterfaceRef interface = [] {
        auto made = platform::xpc::Interface::make("SKVPellitXPCInterface");
        SKVAddPellitXPCOperations(*made);
        return made;
    }();
    return interface;
}
