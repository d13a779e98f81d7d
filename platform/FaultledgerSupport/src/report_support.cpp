/*
 * Answers thermal queries by passing the test hook, then preferring a set answer, and only then
 * parsing the state file afresh; nothing is cached between calls.
 */
#include "seams.h"

#include <FaultledgerSupport/report_support.h>

#include <foundation/files.h>
#include <foundation/plist.h>

namespace {

std::optional<platform::Value> thermalState() {
    auto bytes = platform::files::readFile(kFLSThermalStatePath);
    if (!bytes.ok())
        return std::nullopt;
    auto value = platform::plist::readValue(*bytes);
    if (!value.ok() || !value->isDictionary())
        return std::nullopt;
    return *value;
}

} // namespace

int32_t FLSThermalNotificationLevel() {
    FaultledgerSupport::seams::before(FaultledgerSupport::seams::Call::ThermalLevel);
    if (auto set = FaultledgerSupport::seams::answers().thermalLevel)
        return *set;
    auto state = thermalState();
    const platform::Value *level = state ? state->find("level") : nullptr;
    auto n = level ? level->asInt64() : std::nullopt;
    // A level outside 32 bits gives 0 instead of wrapping: 2147483648 would otherwise turn
    // negative.
    return n && *n >= INT32_MIN && *n <= INT32_MAX ? static_cast<int32_t>(*n) : 0;
}

std::optional<std::vector<int64_t>> FLSThermalSensorValues() {
    FaultledgerSupport::seams::before(FaultledgerSupport::seams::Call::ThermalSensors);
    // The outer optional tells whether a test set an answer; the inner one may itself be none.
    if (auto set = FaultledgerSupport::seams::answers().thermalSensors)
        return *set;
    auto state = thermalState();
    const platform::Value *sensors = state ? state->find("sensors") : nullptr;
    // An empty array passes this check and gives an empty list, which differs from none.
    if (!sensors || !sensors->asArray())
        return std::nullopt;
    std::vector<int64_t> values;
    for (const auto &sensor : *sensors->asArray())
        if (auto n = sensor.asInt64())
            values.push_back(*n);
    return values;
}
