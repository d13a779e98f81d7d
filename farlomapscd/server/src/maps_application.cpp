/*
 * Supplies the platform-backed set of callables through which the server reaches the maps
 * application: checking its messaging centre, messaging it, launching it and holding a process
 * assertion on it. Each is a replaceable function object, and the server tests several of them for
 * being set before calling.
 */
#include <FLCServer/maps_application.h>

#include <Durnip/process_assertion.h>
#include <Gantrey/launch.h>
#include <Helmkit/messaging_center.h>

namespace flc {

namespace {

constexpr const char *kMapsIdentifier = "com.corvane.Maps";
constexpr int64_t kAssertionFlags = 3;
constexpr int64_t kAssertionReason = 4;

} // namespace

MapsApplication MapsApplication::platformDefault() {
    MapsApplication maps;
    maps.centreServerExists = [] {
        return Helmkit::MessagingCenter::centerNamed(kMapsMessagingCentre)->doesServerExist();
    };
    maps.send = [](const std::string &name, const platform::Value &userInfo) {
        return Helmkit::MessagingCenter::centerNamed(kMapsMessagingCentre)
            ->sendMessageAndReceiveReplyName(name, userInfo, platform::seconds(10));
    };
    maps.launchInBackground = [] {
        return Gantrey::GNTLaunchApplicationWithIdentifier(kMapsIdentifier, true);
    };
    maps.launchErrorText = [](int error) { return Gantrey::GNTApplicationLaunchErrorString(error); };
    maps.takeAssertion = [](std::function<void(bool)> handler) -> std::function<void()> {
        auto assertion = std::make_shared<Durnip::DRPProcessAssertion>(
            kMapsIdentifier, kAssertionFlags, kAssertionReason, kMapsAssertionName, std::move(handler));
        // The returned function shares ownership of the assertion, so the object lives at least as
        // long as the caller keeps that function.
        return [assertion] { assertion->invalidate(); };
    };
    return maps;
}

} // namespace flc
