// The daemon's start.
#include <motraviad/daemon.h>

#include <Motravia/resources.h>
#include <Motravia/service.h>

#include <Dormath/key_bag.h>
#include <xpc/event_stream.h>
#include <xpc/notify.h>
#include <xpc/service.h>

namespace motraviad {

std::unique_ptr<MVKDaemon> startDaemon() {
    Motravia::MVKLog("motraviad launching");
    auto daemon = std::make_unique<MVKDaemon>();
    platform::xpc::notify::registerDispatch(kMVKLanguageChangedNotification, &daemon->languageToken,
                                            platform::Queue::main(), [](int) {
                                                Motravia::MVKLog("system language changed, exiting");
                                                platform::xpc::Service::exitWhenClean(0);
                                            });
    daemon->agent = MVKMotraviaServiceAgent::create();
    auto listener = MVKServiceListener::start(daemon->agent);
    if (!listener.ok()) {
        Motravia::MVKLog("cannot serve " + std::string(Motravia::kMVKMotraviaServiceName) + ": " +
                         listener.error().description());
        return nullptr;
    }
    daemon->listener = std::move(*listener);
    platform::xpc::EventStreams::setHandler(platform::xpc::kNotifyMatchingStream, platform::Queue::main(),
                                            [](const platform::xpc::Message &event) {
                                                const std::string *name =
                                                    event.string(platform::xpc::XPC_EVENT_KEY_NAME);
                                                const std::string shown = name ? *name : "(null)";
                                                Motravia::MVKLog("Handling " + shown + " notification");
                                                if (name && *name == Dormath::kDMHFirstUnlockNotification)
                                                    MVKVehicleStoreAvailability::handleAvailabilityEvent();
                                            });
    if (MVKVehicleStoreAvailability::isVehicleStoreAvailable())
        daemon->agent->handleMotrelAttached();
    else
        MVKVehicleStoreAvailability::registerForAvailabilityEvent();
    return daemon;
}

} // namespace motraviad
