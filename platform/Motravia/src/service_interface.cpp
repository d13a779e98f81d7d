// The service's interface: one expected archive class per argument and reply value.
#include <Motravia/service.h>

namespace Motravia {

using platform::xpc::ArgumentKind;

// Declares which archive classes each service operation takes and returns. The small functions
// each name a top-level class and, where needed, the classes allowed inside it, and the interface
// is put together from them. The client sets this interface on its connection before making calls.
// Each reply list ends with the error kind, and the client's call() depends on that when it splits
// off the last value.
ArgumentKind MVKVehicleKind() { return ArgumentKind::archived(kMVKVehicleClassName, {"uuid"}); }
// A car holds its identifier as a uuid object, so both classes lie below the set and both have to
// be listed.
ArgumentKind MVKVehicleSetKind() { return ArgumentKind::archived("set", {kMVKVehicleClassName, "uuid"}); }
ArgumentKind MVKTextKind() { return ArgumentKind::archived("string"); }
ArgumentKind MVKDataKind() { return ArgumentKind::archived("data"); }
ArgumentKind MVKNumberKind() { return ArgumentKind::archived("number"); }
ArgumentKind MVKErrorKind() { return ArgumentKind::archived("error"); }
// A dictionary of texts, numbers and data: no class may appear below it.
ArgumentKind MVKCredentialsKind() { return ArgumentKind::archived("dictionary"); }

platform::xpc::InterfaceRef MVKMotraviaServiceInterface() {
    // Built on the first call and shared afterwards. The language runs a static local's
    // initializer once, even when several threads arrive together.
    static const platform::xpc::InterfaceRef interface = [] {
        auto i = platform::xpc::Interface::make("MVKMotraviaService");
        using Kinds = std::vector<ArgumentKind>;
        // The first list holds the arguments and the second the reply values, both in order. A
        // change here must be matched in the client method that sends the operation.
        i->add("saveVehicle:reply:", {MVKVehicleKind()}, Kinds{MVKVehicleKind(), MVKErrorKind()});
        i->add("removeVehicle:reply:", {MVKVehicleKind()}, Kinds{MVKNumberKind(), MVKErrorKind()});
        i->add("fetchAllVehiclesWithReply:", {}, Kinds{MVKVehicleSetKind(), MVKErrorKind()});
        i->add("handleDidConnectBluetoothAddress:reply:", {MVKTextKind()},
               Kinds{MVKNumberKind(), MVKTextKind(), MVKErrorKind()});
        i->add("handleDidDisconnectBluetoothAddress:reply:", {MVKTextKind()},
               Kinds{MVKNumberKind(), MVKErrorKind()});
        i->add("isBluetoothInCarWithReply:", {}, Kinds{MVKNumberKind(), MVKTextKind(), MVKErrorKind()});
        // The connection identifier comes before the credentials, the order in which
        // saveWiFiCredentials() packs them.
        i->add("saveWiFiCredentialsForAccessoryConnectionIdentifier:credentials:reply:",
               {MVKNumberKind(), MVKCredentialsKind()},
               Kinds{MVKNumberKind(), MVKTextKind(), MVKErrorKind()});
        i->add("allowsConnectionsForWiFiUUID:reply:", {MVKTextKind()},
               Kinds{MVKNumberKind(), MVKErrorKind()});
        i->add("isPairedWithCertificateSerial:reply:", {MVKDataKind()},
               Kinds{MVKNumberKind(), MVKErrorKind()});
        return platform::xpc::InterfaceRef(i);
    }();
    return interface;
}

} // namespace Motravia
