/*
 * Describes three XPC interfaces as lists of selectors with the kinds of their arguments and
 * replies. Each is built on the first call, guarded by the language's thread-safe static
 * initialisation, and later calls return the same object. Selectors are plain strings, so a
 * misspelt one is not caught when compiling.
 */
#include <FLCServer/xpc_interfaces.h>

#include <Skorvath/pellit_interface.h>

namespace flc {

using platform::xpc::ArgumentKind;
using platform::xpc::Interface;

namespace {
// Marks a call that is answered, though with no values. In pingForNavigationBarrier: the one colon
// belongs to the reply block, so its argument list is empty.
const std::vector<ArgumentKind> kNoReplyArguments{};
} // namespace

platform::xpc::InterfaceRef FLCServerXPCInterface() {
    static const auto interface = [] {
        auto made = Interface::make("FLCServerXPCInterface");
        const auto value = ArgumentKind::value();
        made->add("pingForNavigationBarrier:", {}, kNoReplyArguments)
            .add("invalidateNavigationSessionWithRouteContext:", {value});
        // Added before the static is set, so no caller sees the interface without these
        // operations.
        SKVAddPellitXPCOperations(*made);
        return made;
    }();
    return interface;
}

platform::xpc::InterfaceRef FLMapsXPCInterface() {
    static const auto interface = [] {
        auto made = Interface::make("FLMapsXPCInterface");
        const auto value = ArgumentKind::value();
        // Entries without a reply list, such as this one and setDroppedPin:, are one-way.
        made->add("checkinForNavigationControl", {})
            .add("showPreviewRoute:forContext:", {value, value})
            .add("requestSyncUpdateWithReply:", {}, kNoReplyArguments)
            .add("syncBookmarksWithReply:", {}, kNoReplyArguments)
            .add("syncHistoryWithReply:", {}, kNoReplyArguments)
            .add("setDroppedPin:", {value});
        return made;
    }();
    return interface;
}

platform::xpc::InterfaceRef FLMapsAppXPCInterface() {
    static const auto interface = [] {
        auto made = Interface::make("FLMapsAppXPCInterface");
        const auto value = ArgumentKind::value();
        made->add("startDirectionsToPreviewRouteWithCompletionHandler:", {}, kNoReplyArguments)
            .add("clearPreviewRouteWithCompletionHandler:", {}, kNoReplyArguments)
            .add("stopDirections", {})
            .add("updateDroppedPin:", {value})
            .add("updateHistoryItem:", {value});
        return made;
    }();
    return interface;
}

} // namespace flc
