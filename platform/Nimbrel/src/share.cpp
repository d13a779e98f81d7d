// The sharing client's interface.
#include <Nimbrel/share.h>

namespace Nimbrel {

// Builds the interface on the first call and returns that same shared object ever after; the
// static's initialiser runs once even when first calls race.
platform::xpc::InterfaceRef NMQXPCSharingClientInterface() {
    static const platform::xpc::InterfaceRef shared = [] {
        auto interface = platform::xpc::Interface::make("NMQXPCSharingClient");
        interface->add("handleShareURL:withBlock:", {platform::xpc::ArgumentKind::value()},
                       std::vector<platform::xpc::ArgumentKind>{});
        return interface;
    }();
    return shared;
}

} // namespace Nimbrel
