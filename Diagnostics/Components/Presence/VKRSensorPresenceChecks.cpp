/*
 * Turns HID events into sensor records and defines the five checks that sample for them. Each
 * constructor gives VKRHIDEventManager a pair of matching numbers and a handler, which returns
 * nullptr for an event of another type and a filled record otherwise. Each checkPresence() then
 * calls samplePresence() with its interval, log messages and not-found status. The gyro and
 * pressure handlers also look up a temperature in the service's properties.
 */
#include "VKRSensorPresenceChecks.h"

#include <limits>

namespace Diagnostics {

using hardware::hid::Event;
using hardware::hid::fieldBase;

namespace {

constexpr uint32_t kAmbientLightEvent = 12, kAccelerometerEvent = 13, kGyroEvent = 20, kCompassEvent = 21,
                   kPressureEvent = 31;

// Indexes count from the base of the event's own type, so index 0 is the first value for each
// sensor.
float field(const Event &event, uint32_t index) {
    return static_cast<float>(event.floatValue(fieldBase(event.type) + index));
}

// "CorvaneVoltageDictionary"'s integer under `key` ÷ 100, when the service has it.
std::optional<float> voltageTemperature(VKRHIDEventManager &check, const char *key) {
    // Each missing step, from the plugin to an integer under the key, gives nullopt, and the
    // caller's own marker for "no temperature" stays in place.
    auto plugin = check.getPlugin();
    if (!plugin)
        return std::nullopt;
    auto voltages = plugin->property("CorvaneVoltageDictionary");
    if (!voltages)
        return std::nullopt;
    const platform::Value *value = voltages->find(key);
    if (!value || !value->isInteger())
        return std::nullopt;
    // Divided as a double so the fraction survives: 2534 becomes 25.34.
    return static_cast<float>(static_cast<double>(*value->asInt64()) / 100.0);
}

// T must have x, y, z and timestamp; fields 0 to 2 of the event fill the axes in that order.
template <typename T> std::shared_ptr<T> vectorSample(const Event &event) {
    auto sample = std::make_shared<T>();
    sample->x = field(event, 0);
    sample->y = field(event, 1);
    sample->z = field(event, 2);
    sample->timestamp = VKRHIDEventManager::timestampSeconds(event.timestamp);
    return sample;
}

std::shared_ptr<VKRSensorData> ambientLightEvent(VKRHIDEventManager &, const Event &event) {
    if (event.type != kAmbientLightEvent)
        return nullptr;
    auto sample = std::make_shared<VKRAmbientLightData>();
    sample->lux = field(event, 0);
    sample->ch0 = field(event, 1);
    sample->ch1 = field(event, 2);
    sample->ch2 = field(event, 3);
    sample->ch3 = field(event, 4);
    sample->timestamp = VKRHIDEventManager::timestampSeconds(event.timestamp);
    return sample;
}

std::shared_ptr<VKRSensorData> accelerometerEvent(VKRHIDEventManager &, const Event &event) {
    if (event.type != kAccelerometerEvent)
        return nullptr;
    return vectorSample<VKRAccelerometerData>(event);
}

std::shared_ptr<VKRSensorData> compassEvent(VKRHIDEventManager &, const Event &event) {
    if (event.type != kCompassEvent)
        return nullptr;
    return vectorSample<VKRCompassData>(event);
}

std::shared_ptr<VKRSensorData> gyroEvent(VKRHIDEventManager &manager, const Event &event) {
    if (event.type != kGyroEvent)
        return nullptr;
    // The cast is valid because only VKRGyroPresenceCheck's constructor passes this handler on.
    // Giving it to another manager would be undefined behaviour.
    auto &check = static_cast<VKRGyroPresenceCheck &>(manager);
    auto sample = vectorSample<VKRGyroData>(event);
    // A lastTimestamp of 0 means no earlier sample, so the first record keeps interval 0. Samples
    // at 10.000 and 10.005 s give the second an interval of 0.005.
    if (check.lastTimestamp != 0)
        sample->interval = sample->timestamp - check.lastTimestamp;
    check.lastTimestamp = sample->timestamp;
    // The cast keeps the low 16 bits, so 65535 is followed by 0.
    sample->sequenceNumber = static_cast<uint16_t>(event.integerValue(fieldBase(event.type) + 5));
    // -1 marks an unknown temperature, and remains when the lookup is off or finds nothing.
    sample->temperature = -1.0f;
    if (check.getTemperature) {
        if (auto temperature = voltageTemperature(check, "GYRO_TEMP"))
            sample->temperature = *temperature;
    }
    return sample;
}

std::shared_ptr<VKRSensorData> pressureEvent(VKRHIDEventManager &check, const Event &event) {
    if (event.type != kPressureEvent)
        return nullptr;
    auto sample = std::make_shared<VKRCindrelData>();
    sample->pressure = field(event, 0);
    // NaN replaces the record's default of 0, so a missing temperature cannot pass for a reading
    // of 0. Test it with std::isnan, since NaN never equals itself.
    sample->temperature = std::numeric_limits<float>::quiet_NaN();
    if (auto temperature = voltageTemperature(check, "PRESSURE_TEMP"))
        sample->temperature = *temperature;
    sample->timestamp = VKRHIDEventManager::timestampSeconds(event.timestamp);
    return sample;
}

} // namespace

VKRAmbientLightPresenceCheck::VKRAmbientLightPresenceCheck()
    : VKRHIDEventManager(0xFF00, 4, &ambientLightEvent) {}

platform::Value VKRAmbientLightPresenceCheck::checkPresence(const VKRSubIdentifier &) {
    placement = 0;
    enMonitorMode = true;
    enTestMode = true;
    return samplePresence(0.1f, "ALS found. (%u)\n", "ALS NOT found. Sample count = 0\n", 2070);
}

VKRAccelerometerPresenceCheck::VKRAccelerometerPresenceCheck()
    : VKRHIDEventManager(0xFF00, 3, &accelerometerEvent) {}

platform::Value VKRAccelerometerPresenceCheck::checkPresence(const VKRSubIdentifier &) {
    return samplePresence(0.005f, "Accelerometer found. (%u)\n",
                          "Accelerometer NOT found. Sample count = 0\n", 2060);
}

VKRGyroPresenceCheck::VKRGyroPresenceCheck() : VKRHIDEventManager(0xFF00, 9, &gyroEvent) {}

platform::Value VKRGyroPresenceCheck::checkPresence(const VKRSubIdentifier &) {
    // Must be set before sampling starts, because gyroEvent() reads it for each event.
    getTemperature = true;
    return samplePresence(0.005f, "Gyro found. (%u)\n", "Gyro NOT found. Sample count == 0\n", 2080);
}

VKRCompassPresenceCheck::VKRCompassPresenceCheck() : VKRHIDEventManager(0xFF00, 10, &compassEvent) {}

platform::Value VKRCompassPresenceCheck::checkPresence(const VKRSubIdentifier &) {
    return samplePresence(0.01f, "Compass found. (%u)\n", "Compass NOT found. Sample count = 0\n", 2050);
}

// Matched by a different first number from the other four sensors, which share 0xFF00.
VKRCindrelPresenceCheck::VKRCindrelPresenceCheck() : VKRHIDEventManager(0x20, 0x31, &pressureEvent) {}

platform::Value VKRCindrelPresenceCheck::checkPresence(const VKRSubIdentifier &) {
    return samplePresence(0.04f, "Cindrel found. (%u)\n", "Cindrel NOT found. Sample count = 0\n", 2090);
}

} // namespace Diagnostics
