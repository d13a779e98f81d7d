/*
 * Builds the interface on the first call and returns the same one afterwards; the static's
 * initialisation runs once even when first calls race.
 */
#include <Tolvance/VKRTolvanceProtocol.h>

namespace Tolvance {

platform::xpc::InterfaceRef VKRTolvanceProtocol() {
    static const platform::xpc::InterfaceRef interface = [] {
        auto protocol = platform::xpc::Interface::make("VKRTolvanceProtocol");
        protocol->add(kCheckAvailabilityWithReply, {},
                      std::vector<platform::xpc::ArgumentKind>{platform::xpc::ArgumentKind::value()});
        return platform::xpc::InterfaceRef(protocol);
    }();
    return interface;
}

} // namespace Tolvance
