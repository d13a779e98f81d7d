/*
 * Describes the calls the daemon's tool, connection and progress services exchange with their
 * clients. Both ends must agree on the argument kinds listed here, so a change to an operation has
 * to be matched where it is sent and where it is read. Each interface is built once, in a
 * function-local static whose initialization is thread-safe, and then shared.
 */
#include <Concordel/daemon_interfaces.h>

#include <Concordel/activity_info.h>
#include <Concordel/sync_options.h>

using platform::xpc::ArgumentKind;
using platform::xpc::Interface;

namespace {

// Arrays are listed beside the options class because jobs and testInputs are coded as arrays.
ArgumentKind options() { return ArgumentKind::archived(CNYSyncOptions::kClassName, {"array", "dictionary"}); }

} // namespace

platform::xpc::InterfaceRef CNYToolInterfaceXPCInterface() {
    static const auto interface = [] {
        auto made = Interface::make("CNYToolInterface");
        made->add(kCNYGetOrderedActivityInfos, {},
                  std::vector{ArgumentKind::archived("array", {CNYActivityInfo::kClassName})});
        made->add(kCNYStartSyncWithOptions, {options()}).add(kCNYClearCurrentResumeContext, {});
        return made;
    }();
    return interface;
}

platform::xpc::InterfaceRef CNYConnectionXPCInterface() {
    static const auto interface = [] {
        auto made = Interface::make("CNYConnectionInterface");
        made->add(kCNYStartSyncWithOptions, {options()});
        return made;
    }();
    return interface;
}

platform::xpc::InterfaceRef CNYProgressServerXPCInterface() {
    static const auto interface = [] {
        auto made = Interface::make("CNYProgressServer");
        // The reply carries five values; CNYProgressObserver reads the first four: state, label,
        // activity progress and total progress.
        made->add(kCNYGetCurrentState, {}, std::vector<ArgumentKind>(5, ArgumentKind::value()));
        return made;
    }();
    return interface;
}

platform::xpc::InterfaceRef CNYProgressClientXPCInterface() {
    static const auto interface = [] {
        auto made = Interface::make("CNYProgressClient");
        const auto value = ArgumentKind::value();
        // The three values are the label now running, the label that finished and the finished
        // one's error.
        made->add(kCNYScheduledActivityChanged, {value, value, value})
            .add(kCNYScheduledActivityProgressChanged, {value, value})
            .add(kCNYScheduledActivitiesDidComplete, {})
            .add(kCNYScheduledActivitiesProgressStateChanged, {value})
            .add(kCNYNoteClientNotEntitled, {value});
        return made;
    }();
    return interface;
}
