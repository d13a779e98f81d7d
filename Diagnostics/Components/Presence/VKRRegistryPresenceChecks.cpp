/*
 * Decides presence from what the registry or a driver shows: a matching service, entry name or
 * property gives 0, and each check has its own nonzero codes for the rest. The vibrator and
 * display checks share the name search in VKRServicePlaneHasName(), and the battery check relies
 * on VKRSerialNumbers. Registry handles obtained here are released before a check gives its
 * verdict.
 */
#include "VKRRegistryPresenceChecks.h"

#include "VKRComponentUtil.h"
#include "VKRSerialNumbers.h"

#include <VKRLogging.h>

#include <hardware/radios.h>

#include <vector>

namespace Diagnostics {

using platform::Value;

// 2003 refuses an identifier other than "Codec", 2002 means no matching service, and 2001 a
// service whose "Ping" is absent, not a boolean, or false.
Value VKRAudioPresenceCheck::checkPresence(const VKRSubIdentifier &identifier) {
    if (VKRIdentifierText(identifier) != "Codec")
        return Value(2003);
    auto matching = registry::serviceMatching("CorvaneEmbeddedAudio");
    matching["CodecUID"] = Value("Codec");
    registry::Handle service = registry::matchingService(matching);
    if (!service) {
        VKRLogf(kVKRLogError, "Audio NOT found. Cannot find CorvaneEmbeddedAudio service.");
        return Value(2002);
    }
    auto ping = registry::entryProperty(service, "Ping");
    registry::release(service);
    if (ping && ping->isBoolean() && *ping->asBool()) {
        VKRLogf(kVKRLogInfo, "Audio found.");
        return Value(0);
    }
    VKRLogf(kVKRLogError, "Audio NOT found. Codec ping failed.");
    return Value(2001);
}

// The negative codes mean the question could not be put: -2021 without a device, -2020 without its
// properties. 2020 means the properties were read but hold no "ResetCount".
Value VKRMultitouchPresenceCheck::checkPresence(const VKRSubIdentifier &) {
    auto touch = hardware::MultitouchDevice::openDefault();
    if (!touch) {
        VKRLogf(kVKRLogError, "Error: Could not create default MTDevice.");
        return Value(-2021);
    }
    Value::Dictionary properties;
    if (registry::entryProperties(touch->service(), properties) != registry::kSuccess) {
        VKRLogf(kVKRLogError, "Error: IORegistryEntryCreateCFProperties failure for CorvaneMultitouchSPI.");
        return Value(-2020);
    }
    auto count = properties.find("ResetCount");
    if (count == properties.end()) {
        VKRLogf(kVKRLogInfo, "Multitouch not found");
        return Value(2020);
    }
    VKRLogf(kVKRLogInfo, "Multitouch found");
    // The key alone proves presence, so a count of 0 passes too; the value is handed on unchanged.
    data().set("multitouchResetCount", count->second);
    return Value(0);
}

bool VKRServicePlaneHasName(const char *name, int capacity) {
    std::vector<registry::Handle> entries(static_cast<size_t>(capacity), 0);
    int count = 0;
    int answer = VKRRegistryFindEntries("IOService:name", name, entries.data(), capacity, &count);
    // Bounded by the array in case count exceeds it: with capacity 10 and count 12, ten handles
    // are released. This runs even when the search reports an error.
    for (int i = 0; i < std::min(count, capacity); ++i)
        registry::release(entries[static_cast<size_t>(i)]);
    return answer == 0 && count > 0;
}

Value VKRVibratorPresenceCheck::checkPresence(const VKRSubIdentifier &) {
    if (!VKRServicePlaneHasName("vibrator", 30)) {
        VKRLogf(kVKRLogError, "Vibrator NOT found.\n");
        return Value(2010);
    }
    VKRLogf(kVKRLogInfo, "Vibrator found.\n");
    return Value(0);
}

// One hit out of three is enough, but all three lookups run so that the log names each match.
Value VKRDisplayPresenceCheck::checkPresence(const VKRSubIdentifier &) {
    int status = 2030;
    if (registry::Handle dp = registry::matchingService(registry::nameMatching("IODPDevice"))) {
        registry::release(dp);
        VKRLogf(kVKRLogInfo, "LCD found IODPDevice service.");
        status = 0;
    }
    if (VKRServicePlaneHasName("lcd", 10)) {
        VKRLogf(kVKRLogInfo, "LCD found (lcd).");
        status = 0;
    }
    if (VKRServicePlaneHasName("edp", 10)) {
        VKRLogf(kVKRLogInfo, "LCD found (edp).");
        status = 0;
    }
    if (status != 0)
        VKRLogf(kVKRLogError, "LCD NOT found.\n");
    return Value(status);
}

Value VKRBatteryPresenceCheck::checkPresence(const VKRSubIdentifier &) {
    return Value(VKRSerialNumbers().battery().isNull() ? 2000 : 0);
}

std::optional<Value> VKRBatteryPresenceCheck::serialNumber(const VKRSubIdentifier &) {
    return VKRSerialNumbers().battery();
}

} // namespace Diagnostics
