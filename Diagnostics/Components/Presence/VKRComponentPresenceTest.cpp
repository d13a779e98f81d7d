/*
 * Resolves the component type named in a test's predicates to a check object and writes that
 * check's answers into the test's record. run() goes through a process-wide map whose entries call
 * check() on the running test, so the check objects belong to that test and stay in its slots
 * between runs. pullSerialNumbers() takes another path and asks VKRSerialNumbers directly.
 */
#include "VKRComponentPresenceTest.h"

#include "VKRPresenceStatus.h"
#include "VKRSerialNumbers.h"

#include <VKRLogging.h>

namespace Diagnostics {

using platform::Value;

const VKRPresenceMap &VKRComponentPresenceTest::mapToPresenceFunction() {
    // A function-local static: made once, whatever the number of threads asking first.
    static const VKRPresenceMap kMap = [] {
        // A name and its kind can differ, as with kVKRComponentMotionCoprocessor and spu, so this
        // table is what ties them.
        const std::pair<const char *, VKRComponentCheck> rows[] = {
            {kVKRComponentBattery, VKRComponentCheck::battery},
            {kVKRComponentPrintel, VKRComponentCheck::printel},
            {kVKRComponentGlimmet, VKRComponentCheck::quarnby},
            {kVKRComponentALS, VKRComponentCheck::als},
            {kVKRComponentGyro, VKRComponentCheck::gyro},
            {kVKRComponentCompass, VKRComponentCheck::compass},
            {kVKRComponentBarometer, VKRComponentCheck::barometer},
            {kVKRComponentAccelerometer, VKRComponentCheck::accelerometer},
            {kVKRComponentCamera, VKRComponentCheck::camera},
            {kVKRComponentWiFi, VKRComponentCheck::wifi},
            {kVKRComponentAudio, VKRComponentCheck::audio},
            {kVKRComponentBluetooth, VKRComponentCheck::bluetooth},
            {kVKRComponentVibrator, VKRComponentCheck::vibrator},
            {kVKRComponentMultiTouch, VKRComponentCheck::multitouch},
            {kVKRComponentDisplay, VKRComponentCheck::display},
            {kVKRComponentMotionCoprocessor, VKRComponentCheck::spu},
            {kVKRComponentBaseband, VKRComponentCheck::baseband},
        };
        VKRPresenceMap map;
        // Each entry copies its kind, because rows is gone once the map is built, and takes the
        // test as an argument, so one shared map serves every test object.
        for (const auto &[name, kind] : rows)
            map.emplace_back(name,
                             [kind = kind](VKRComponentPresenceTest &test) { return test.check(kind); });
        return map;
    }();
    return kMap;
}

// The kind is the index into checks_, so kVKRComponentCheckCount must grow with the enum: baseband
// is 16, the last of 17 slots.
std::shared_ptr<VKRBasePresenceCheck> VKRComponentPresenceTest::check(VKRComponentCheck kind) {
    auto &slot = checks_[static_cast<size_t>(kind)];
    if (!slot) {
        slot = VKRMakePresenceCheck(kind);
        slot->setDevice(device());
    }
    return slot;
}

// Passing null empties the slot, and the next check() call then makes a fresh object.
void VKRComponentPresenceTest::setCheck(VKRComponentCheck kind, std::shared_ptr<VKRBasePresenceCheck> check) {
    checks_[static_cast<size_t>(kind)] = std::move(check);
}

void VKRComponentPresenceTest::run() {
    auto record = dovrelResults();
    Value predicates = this->predicates();
    const Value *type = predicates.find("type");
    if (!type || type->isNull()) {
        record->setTestStatus(Value(kVKRPresenceNoType));
        return;
    }
    // A type that is present but not text leaves function null and ends as unknown type, not as no
    // type.
    const VKRPresenceFunction *function = nullptr;
    if (const std::string *name = type->asText()) {
        for (const auto &[typeName, entry] : mapToPresenceFunction()) {
            if (typeName == *name)
                function = &entry;
        }
    }
    if (!function) {
        VKRLogf(kVKRLogError, "Test %@ is not found.", *type);
        record->setTestStatus(Value(kVKRPresenceUnknownType));
        return;
    }
    auto check = (*function)(*this);
    // Set again here because a check put in by setCheck() has not been given this test's device.
    check->setDevice(device());
    VKRSubIdentifier identifier;
    if (const Value *given = predicates.find("identifier"); given && !given->isNull())
        identifier = *given;
    if (!check->isValidIdentifier(identifier)) {
        record->setTestStatus(Value(kVKRPresenceInvalidIdentifier));
        return;
    }
    record->setTestStatus(check->checkPresence(identifier));
    auto serial = check->serialNumber(identifier);
    // A serial that is not text is recorded as none.
    record->setComponentSerialNumber(
        serial && serial->asText() ? std::optional<std::string>(*serial->asText()) : std::nullopt);
    record->setData(check->data());
    // The check stays in its slot for a later run, so it is reset, but only after status, serial
    // and data have been taken from it.
    check->reset();
}

Value VKRComponentPresenceTest::pullSerialNumbers() {
    VKRSerialNumbers serials;
    const std::pair<const char *, std::optional<Value>> labels[] = {
        {"IMEI", serials.IMEI()},
        {"MEID", serials.MEID()},
        {"ICCID", serials.ICCID()},
        {"MLB", serials.MLB()},
        {"WiFi Address", serials.wifiAddress()},
        {"Bluetooth Address", serials.bluetoothAddress()},
        {"Battery", serials.battery()},
        {"Front Camera", serials.camera("Front")},
        {"Back Camera", serials.camera("Back")},
        {"WiFi Serial", serials.wifi()},
        {"UDID", serials.UDID()},
        {"Die", serials.dieID()},
        {"Printel", serials.varnok()},
        {"Display", serials.display()},
        {"ECID", serials.ECID()},
        {"Baseband", serials.baseband()},
    };
    Value summary = Value::dictionary();
    // A serial without a value gets no key at all, so readers must expect missing labels.
    for (const auto &[label, value] : labels) {
        if (value)
            summary.set(label, *value);
    }
    return summary;
}

Value VKRComponentPresenceTest::localTest() {
    return Value::dictionary({{"SerialNumbers", pullSerialNumbers()}});
}

} // namespace Diagnostics
