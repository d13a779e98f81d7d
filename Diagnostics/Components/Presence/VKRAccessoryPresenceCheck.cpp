/*
 * Polls the hardware layer for a listed dock or a headset output and turns the outcome into the
 * test status: 0 when found, 1 when the attempts run out or the run is cancelled first, -1 for an
 * unknown kind. The predicates' "type" picks the probe, and the parameters give the number of
 * attempts and the dock models. Of the two probes, only the dock one also writes result data.
 */
#include "VKRAccessoryPresenceCheck.h"

#include <VKRInterferenceSources.h>
#include <VKRLogging.h>

#include <hardware/peripherals.h>

#include <algorithm>
#include <cmath>

namespace Diagnostics {

using platform::Value;

int64_t VKRAccessoryPresenceCheck::attempts(const Value &parameters) {
    const Value *timeOut = parameters.find("timeOut");
    if (!timeOut || !timeOut->isNumber())
        return 1;
    double seconds = timeOut->asDouble().value_or(1);
    if (std::isnan(seconds))
        return 1;
    // Clamping the double before the cast keeps huge values in range: 2.9 gives 2, -5 gives 1 and
    // infinity gives 3600. NaN has to be caught earlier, since clamp would let it through to the
    // cast.
    return static_cast<int64_t>(std::clamp(std::trunc(seconds), 1.0, 3600.0));
}

bool VKRAccessoryPresenceCheck::isDeviceDocked() {
    Value parameters = this->parameters();
    const Value *listed = parameters.find("accessoryModelNumbers");
    const Value::Array *models = listed ? listed->asArray() : nullptr;
    if (!models)
        return false;
    bool matched = false;
    for (const std::string &model : hardware::connectedAccessoryModelNumbers()) {
        bool inList = std::any_of(models->begin(), models->end(), [&](const Value &item) {
            return item.asText() && *item.asText() == model;
        });
        if (inList) {
            // Each match replaces the data, so with two listed docks connected the last one is
            // reported.
            dovrelResults()->setData(
                Value::dictionary({{"dockModel", model.empty() ? Value() : Value(model)}}));
            matched = true;
        }
    }
    return matched;
}

bool VKRAccessoryPresenceCheck::isHeadsetPluggedIn() {
    bool found = false;
    for (const std::string &port : hardware::audioRouteOutputs()) {
        VKRLogf(kVKRLogDebug, "Audio Out: %@", port);
        found = found || port == kVKRAudioPortHeadphones || port == kVKRAudioPortLineOut;
    }
    return found;
}

void VKRAccessoryPresenceCheck::run() {
    int status = 1;
    Value kind = predicates()["type"];
    int64_t count = attempts(parameters());
    VKRLogf(kVKRLogInfo, "Check accessory %@ with time out of %d seconds", kind, static_cast<int>(count));
    std::string name = kind.textOr();
    if (!kind.asText() || (name != "Dock" && name != "Headset")) {
        VKRLogf(kVKRLogError, "Test %@ is not found.", kind);
        dovrelResults()->setTestStatus(Value(-1));
        return;
    }
    for (int64_t attempt = 0; attempt < attempts(parameters()); ++attempt) {
        if (isCancelled())
            break;
        if (name == "Dock" ? isDeviceDocked() : isHeadsetPluggedIn())
            status = 0;
        // The pause follows a successful attempt too, before the loop is left.
        platform::Clock::sleepFor(std::chrono::seconds(1));
        if (status != 1)
            break;
    }
    dovrelResults()->setTestStatus(Value(status));
}

} // namespace Diagnostics
