/*
 * Describes the two directions of an activity connection: the scheduler begins a sync, and the
 * service reports progress back. Each description is built on first use and then shared by later
 * callers. The begin is answered with two values, a success flag and an error.
 */
#include <Concordel/activity_interface.h>

#include <Concordel/sync_options.h>

using platform::xpc::ArgumentKind;
using platform::xpc::Interface;

platform::xpc::InterfaceRef CNYActivityXPCInterface() {
    static const auto interface = [] {
        auto made = Interface::make("CNYActivityXPCInterface");
        made->add(kCNYBeginSync,
                  {ArgumentKind::archived(CNYSyncOptions::kClassName, {"array", "dictionary"})},
                  std::vector{ArgumentKind::value(), ArgumentKind::value()});
        return made;
    }();
    return interface;
}

platform::xpc::InterfaceRef CNYActivityProgressXPCInterface() {
    static const auto interface = [] {
        auto made = Interface::make("CNYActivityProgressXPCInterface");
        made->add(kCNYDidCompleteSending, {}).add(kCNYDidUpdateProgress, {ArgumentKind::value()});
        return made;
    }();
    return interface;
}
