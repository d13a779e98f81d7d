/*
 * Tells whether the motion coprocessor answers, and turns the first error met into a status code.
 * checkPresence() calls ping(), which goes to the sensor processor's check if one is set and
 * otherwise to pingTilmar(). Both paths look up a registry service, open a connection, ask one
 * question and then release what they opened. Details of a failure travel in the error slot, while
 * the boolean result alone decides between present and not.
 */
#include "VKRMotionCoprocessorCheck.h"

#include "VKRComponentUtil.h"

#include <VKRLogging.h>

#include <Tessivo/device_property.h>
#include <foundation/format.h>
#include <foundation/log.h>

#include <cstring>

namespace Diagnostics {

using platform::Value;

int32_t VKRTilmarPresenceCheck::getTilmarState() {
    auto bytes = VKRComponentUtil::getIORegistryClass(kVKRTilmarServiceClass, "tilmar-state", std::nullopt);
    // A missing or short property reads as 1, the same value pingTilmar() takes for a coprocessor
    // that is not up. Bytes after the fourth are ignored.
    if (!bytes || bytes->size() < 4)
        return 1;
    int32_t state = 0;
    // Copied rather than cast, as the buffer need not be aligned for an integer. The bytes are
    // taken in host order: 02 00 00 00 is 2 on a little-endian machine.
    std::memcpy(&state, bytes->data(), 4);
    return state;
}

bool VKRTilmarPresenceCheck::pingTilmar(VKRErrorSlot *error) {
    // A state of 1, or none readable, is a coprocessor that is not up: reported as not found.
    if (getTilmarState() == 1) {
        VKRStoreError(error, kVKRPresenceNoCoprocessor,
                      platform::format("Unable to open the %@ service", kVKRTilmarServiceClass));
        return false;
    }
    bool answer = false;
    service_ = registry::matchingService(registry::serviceMatching(kVKRTilmarServiceClass));
    if (!service_) {
        VKRStoreError(error, kVKRPresenceNoCoprocessor,
                      platform::format("Unable to open the %@ service", kVKRTilmarServiceClass));
    } else if (registry::serviceOpen(service_, 0, connect_) != registry::kSuccess) {
        VKRStoreError(error, kVKRPresenceNoCoprocessorConnection,
                      platform::format("Unable to grab the %@ IOConnect", kVKRTilmarServiceClass));
    } else {
        std::vector<uint64_t> outputs;
        // Method 4 takes no inputs, and its outputs are not looked at; success of the call is the
        // whole answer.
        answer = registry::callScalarMethod(connect_, 4, {}, outputs) == registry::kSuccess;
        // A ping that fails has no error of its own; it counts as the connection not answering.
        if (!answer)
            VKRStoreError(error, kVKRPresenceNoCoprocessorConnection,
                          platform::format("Unable to grab the %@ IOConnect", kVKRTilmarServiceClass));
    }
    // Reached by every path that got as far as the lookup, so each handle is tested before it is
    // given back.
    if (connect_)
        registry::serviceClose(connect_);
    if (service_)
        registry::release(service_);
    // The handles are members, so they are zeroed to keep a later ping from closing or releasing a
    // stale one.
    connect_ = 0;
    service_ = 0;
    return answer;
}

int VKRSPUPresenceCheck::setupSPUService(registry::Handle *service, registry::Handle *connect,
                                         registry::Handle *notifyPort, registry::Handle *notifyHandle,
                                         registry::InterestCallback notifyBlock, VKRErrorSlot *error) {
    // The second class name is tried only when the first has no service. If neither exists,
    // kNoService takes the same failure path as a refused open.
    registry::Handle found = registry::matchingService(registry::serviceMatching("CorvaneSPU"));
    if (!found)
        found = registry::matchingService(registry::serviceMatching("CorvaneSPUControl"));
    registry::Handle connection = 0;
    registry::KernReturn kr = found ? registry::serviceOpen(found, 0, connection) : registry::kNoService;
    if (kr != registry::kSuccess) {
        VKRLogf(kVKRLogError, "Failed IOServiceOpen: %x", static_cast<unsigned>(kr));
        VKRStoreError(error, 2172, "");
        // A failed open gives the service back here and leaves the caller's handles untouched, so
        // there is nothing to tear down. On success the caller owns both handles and must pass
        // them to teardownSPUService().
        if (found)
            registry::release(found);
        return kr;
    }
    *service = found;
    *connect = connection;
    // Notifications are set up only when both outputs and a callback are given; ready() passes
    // none and gets just the service and the connection.
    if (notifyPort && notifyHandle && notifyBlock) {
        registry::Handle port = registry::notificationPortCreate();
        if (!port) {
            VKRLogf(kVKRLogError, "Failed IONotificationPortCreate.");
            VKRStoreError(error, 2174, "");
            return registry::kNoResources;
        }
        registry::Handle notification = 0;
        kr = registry::addInterestNotification(port, found, registry::kGeneralInterest,
                                               std::move(notifyBlock), notification);
        if (kr != registry::kSuccess) {
            VKRLogf(kVKRLogError, "Failed IOServiceAddInterestNotification: %x", static_cast<unsigned>(kr));
            VKRStoreError(error, 2173, "");
            registry::notificationPortDestroy(port);
            return kr;
        }
        registry::notificationPortSetQueue(port, platform::Queue::global());
        *notifyPort = port;
        *notifyHandle = notification;
    }
    return 0;
}

void VKRSPUPresenceCheck::teardownSPUService(registry::Handle service, registry::Handle connect,
                                             registry::Handle notifyPort, registry::Handle notifyHandle) {
    // Releases in the reverse order of the set-up: notification, port, connection, service. Zero
    // handles are skipped, so a partial set can be passed.
    if (notifyHandle)
        registry::release(notifyHandle);
    if (notifyPort)
        registry::notificationPortDestroy(notifyPort);
    if (connect)
        registry::serviceClose(connect);
    if (service)
        registry::release(service);
}

bool VKRSPUPresenceCheck::ready(VKRErrorSlot *error) {
    registry::Handle service = 0, connect = 0;
    if (setupSPUService(&service, &connect, nullptr, nullptr, nullptr, error) != 0)
        return false;
    bool answer = false;
    auto value = registry::entryProperty(service, "spu-ready");
    if (!value) {
        VKRLogf(kVKRLogError, "spu-ready property was NULL.");
        VKRStoreError(error, 2171, "");
    } else if (value->isBoolean()) {
        // A false value stores no error, unlike a missing property (2171) or one of another type
        // (2170).
        answer = *value->asBool();
    } else {
        VKRLogf(kVKRLogError, "Unexpected type for spu-ready property: %@",
                platform::kindName(value->kind()));
        VKRStoreError(error, 2170, "");
    }
    teardownSPUService(service, connect, 0, 0);
    return answer;
}

bool VKRTilmarSpuPresenceCheck::ping(VKRErrorSlot *error) {
    if (spu)
        return spu->ready(error);
    return tilmar->pingTilmar(error);
}

Value VKRTilmarSpuPresenceCheck::checkPresence(const VKRSubIdentifier &) {
    VKRErrorSlot error;
    if (ping(&error))
        return Value(0);
    // A ping can fail with an empty slot, as when "spu-ready" is false; the status is then 2160.
    return Value(error ? error->code() : kVKRPresenceNoCoprocessor);
}

bool VKRTilmarSpuPresenceCheck::isCuffet() {
    // A device without the property is logged and compared as an empty Value.
    Value deviceClass = Tessivo::deviceProperty("DeviceClass").value_or(Value());
    platform::log::toSystemLog(platform::log::Level::Notice, "Diagnostics",
                               platform::format("deviceClass: %@", deviceClass));
    return deviceClass.textOr() == "Cuffet";
}

} // namespace Diagnostics
