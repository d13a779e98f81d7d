// Whether the store may be used: the keychain items open at the first unlock since boot.
#include <motraviad/vehicle_store.h>

#include "availability_state.h"

#include <Motravia/resources.h>

#include <Dormath/key_bag.h>
#include <dispatch/queue.h>
#include <xpc/event_stream.h>
#include <xpc/notify.h>

#include <atomic>
#include <mutex>

namespace motraviad {

namespace {

std::mutex gMutex;
int gState = -1; // -1 not read yet, 0 unavailable, 1 available
// Registration token, below 0 when there is none; gMutex guards it and gState.
int gToken = -1;

} // namespace

namespace availability {

void reset() {
    std::lock_guard lock(gMutex);
    if (gToken >= 0)
        platform::xpc::notify::cancel(gToken);
    gToken = -1;
    gState = -1;
}

} // namespace availability

bool MVKVehicleStoreAvailability::isVehicleStoreAvailable() {
    std::lock_guard lock(gMutex);
    // Read once: a 0 kept from before the unlock stays 0 until handleAvailabilityEvent asks the
    // device again.
    if (gState < 0)
        gState = Dormath::DMHDeviceUnlockedSinceBoot() == 1 ? 1 : 0;
    return gState == 1;
}

std::string MVKVehicleStoreAvailability::notifydEventName() { return Dormath::kDMHFirstUnlockNotification; }

void MVKVehicleStoreAvailability::registerForAvailabilityEvent() {
    Motravia::MVKLog("waiting for first unlock");
    const std::string name = notifydEventName();
    {
        std::lock_guard lock(gMutex);
        // A held token means the process is already registered, so repeated calls add no second
        // handler.
        if (gToken < 0)
            platform::xpc::notify::registerDispatch(name, &gToken, platform::Queue::main(),
                                                    [](int) { handleAvailabilityEvent(); });
    }
    platform::xpc::EventStreams::addEvent(platform::xpc::kNotifyMatchingStream, name,
                                          platform::Value::dictionary({{"Notification", name}}));
}

void MVKVehicleStoreAvailability::handleAvailabilityEvent() {
    {
        std::lock_guard lock(gMutex);
        // Once available, further events change nothing and post nothing.
        if (gState == 1)
            return;
        // The event alone isn't proof: if the device doesn't yet read as unlocked since boot, the
        // state is 0 and the registration stays for the next event.
        gState = Dormath::DMHDeviceUnlockedSinceBoot() == 1 ? 1 : 0;
        if (gState != 1)
            return;
        if (gToken >= 0)
            platform::xpc::notify::cancel(gToken);
        gToken = -1;
    }
    Motravia::MVKLog("completed first unlock");
    platform::xpc::EventStreams::removeEvent(platform::xpc::kNotifyMatchingStream, notifydEventName());
    // Posted with gMutex released, because an observer that calls isVehicleStoreAvailable takes
    // the same non-recursive mutex; gState is already 1, so it sees the store as available.
    platform::NotificationCenter::defaultCenter().post(MVKVehicleStoreAvailabilityDidChangeNotification);
}

} // namespace motraviad
