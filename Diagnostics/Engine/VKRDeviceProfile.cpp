// The device information of the phone and the profile sent after enrolment.
#include "VKRDevice.h"

#include <VKRComponentPresenceTest.h>
#include <VKRLocalizationBundle.h>
#include <VKRResultsObject.h>

#include <Gantrey/battery.h>
#include <Panelry/device.h>
#include <Telwick/carrier.h>
#include <Tessivo/device_property.h>

#include <foundation/bundle.h>
#include <foundation/clock.h>
#include <foundation/date_format.h>

#include <sstream>

namespace Diagnostics {

using platform::Value;

namespace {

// Read again on each call to carrierBundleVersion(); when no bundle can be made from the path, the
// version is null and the profile leaves it out.
inline constexpr const char *kCarrierBundlePath = "/var/mobile/Library/Carrier Bundle.bundle";
// Goes both into the results record and into setUp(), so the record and the run it belongs to
// carry the same number.
inline constexpr int64_t kVKRComponentPresenceTestID = 2749;

// Asks for the whole disk usage dictionary on each call and picks one figure from it. A missing
// dictionary and a missing key both give null, so callers have one case to handle.
Value diskFigure(const char *key) {
    auto usage = Tessivo::deviceProperty(Tessivo::kDiskUsageKey);
    const Value *figure = usage ? usage->find(key) : nullptr;
    return figure ? *figure : Value::null();
}

// A bundle that could not be found gives null here instead of being dereferenced; a key the bundle
// lacks ends as null too.
Value bundleValue(const std::shared_ptr<platform::Bundle> &bundle, const char *key) {
    return bundle ? VKRValueOrNull(bundle->objectForInfoDictionaryKey(key)) : Value::null();
}

// A number as the profile writes it: a decimal text, and null stays null.
Value asText(const Value &number) {
    // Null has to pass through unchanged: profile() leaves out null entries, and turning null into
    // a text first would send that text as if it were a reading.
    if (number.isNull())
        return number;
    // A value that reads as an integer but not as a double is printed straight from the integer,
    // so a large count loses no digits on a detour through double.
    if (auto integer = number.asInt64(); integer && !number.asDouble().has_value())
        return Value(std::to_string(*integer));
    // When both readings exist, the integer form is used only if they agree: 85.0 becomes "85",
    // while 12.5 equals no integer and goes on to the stream below.
    if (auto integer = number.asInt64())
        if (auto real = number.asDouble(); real && double(*integer) == *real)
            return Value(std::to_string(*integer));
    // The stream's default precision keeps six significant digits, so 12345.678 is written as
    // "12345.7".
    if (auto real = number.asDouble()) {
        std::ostringstream text;
        text << *real;
        return Value(text.str());
    }
    // Reached only by a value that is not null and reads as neither integer nor double; it still
    // becomes a text, so the result is either null or text.
    return Value(number.description());
}

} // namespace

std::shared_ptr<VKRLogUtilities> VKRDevice::logging() {
    // Without the lock, two threads on first use could each make an object and go on with
    // different ones. The returned pointer is copied before the lock is released.
    std::lock_guard lock(mutex_);
    if (!logging_)
        logging_ = std::make_shared<VKRLogUtilities>();
    return logging_;
}

Value VKRDevice::deviceName() const { return VKRDeviceInformation("UserAssignedDeviceName"); }
Value VKRDevice::deviceColor() const { return VKRDeviceInformation("DeviceColor"); }
Value VKRDevice::modelNumber() const { return VKRDeviceInformation("ModelNumber"); }
Value VKRDevice::deviceTypeValue() const { return VKRDeviceInformation("ProductType"); }
Value VKRDevice::buildVersion() const { return VKRDeviceInformation("BuildVersion"); }
Value VKRDevice::cpuArchitecture() const { return VKRDeviceInformation("CPUArchitecture"); }
Value VKRDevice::systemVersion() const { return Value(Panelry::Device::current().systemVersion()); }
Value VKRDevice::diagnosticsVersion() const {
    return bundleValue(VKRApplicationBundle(), "CFBundleShortVersionString");
}
Value VKRDevice::diagnosticsBuild() const { return bundleValue(VKRApplicationBundle(), "CFBundleVersion"); }
Value VKRDevice::dataCapacity() const { return diskFigure(Tessivo::kTotalDataCapacityKey); }
Value VKRDevice::dataAvailable() const { return diskFigure(Tessivo::kTotalDataAvailableKey); }
// Seconds as a double, fraction included; profile() turns it into text with asText().
Value VKRDevice::systemUptime() const {
    return Value(std::chrono::duration<double>(platform::Clock::uptime()).count());
}
Value VKRDevice::batteryLevel() const { return VKRDeviceInformation("BatteryCurrentCapacity"); }
Value VKRDevice::isBatteryCharging() const { return VKRDeviceInformation("BatteryIsCharging"); }
// The call reports both times together, so the standby half is dropped here and
// currentStandbyTime() makes its own call. The start value of -1 remains if the call writes
// nothing, and the profile then carries "-1" instead of leaving the entry out.
Value VKRDevice::currentUsageTime() const {
    double usage = -1, standby = -1;
    Gantrey::GNTGetBatteryUsageTimes(&usage, &standby);
    return Value(usage);
}
Value VKRDevice::currentStandbyTime() const {
    double usage = -1, standby = -1;
    Gantrey::GNTGetBatteryUsageTimes(&usage, &standby);
    return Value(standby);
}
Value VKRDevice::basebandFirmwareVersion() const { return VKRDeviceInformation("BasebandFirmwareVersion"); }
Value VKRDevice::carrierName() const {
    auto name = Telwick::carrierName();
    return name ? Value(*name) : Value::null();
}
Value VKRDevice::carrierBundleVersion() const {
    return bundleValue(platform::Bundle::atPath(kCarrierBundlePath), "CFBundleVersion");
}
Value VKRDevice::bluetoothAddress() const { return VKRDeviceInformation("BluetoothAddress"); }
Value VKRDevice::wifiAddress() const { return VKRDeviceInformation("WifiAddress"); }

// "yyyy", the calendar year: the week-based "YYYY" names the wrong year around New Year.
Value VKRDevice::createdAtDateString() const {
    // A formatter that cannot be made gives null, so the caller needs no error handling of its
    // own.
    auto formatter = platform::DateFormatter::fixed("MM/dd/yyyy HH:mm:ss ZZZ");
    return formatter.ok() ? Value(formatter->string(platform::Clock::now())) : Value::null();
}

// Builds a results record, lets the presence test fill it on the calling thread, and returns the
// record's short form with the caller's extra entries. The caller is blocked until the test has
// run.
Value VKRDevice::runPresenceTestForType(const std::string &type, const std::optional<std::string> &identifier,
                                        const Value &append) {
    // The same predicates describe the record and steer the test, so both must name the same
    // component. The identifier key is left out entirely when there is none.
    Value predicates = Value::dictionary({{kVKRTypeKey, type}});
    if (identifier)
        predicates.set(kVKRIdentifierKey, *identifier);
    auto record = VKRResultsObject::resultsWithSerialNumber(std::nullopt, predicates,
                                                            Value(kVKRComponentPresenceTestID));
    // The test holds its device weakly; this device outlives the synchronous run, so the test gets a
    // handle that does not own it.
    std::shared_ptr<VKRDevice> self(this, [](VKRDevice *) {});
    auto test = std::make_shared<VKRComponentPresenceTest>();
    test->setUp(kVKRComponentPresenceTestID, self, Value::dictionary({{"predicates", predicates}}), {});
    // The record is handed over before start(), because the run is synchronous and the record is
    // read directly after it.
    test->setDovrelResults(record);
    test->start();
    Value entry = record->shortDictionary();
    // The extra entries are set last, so one with the same key replaces what the test reported.
    // Anything other than a dictionary in `append` is ignored.
    if (const auto *entries = append.asDictionary())
        for (const auto &[key, value] : *entries)
            entry.set(key, value);
    return entry;
}

// Reads the figures into one flat table, then builds the component list partly from that table and
// partly from presence tests, and finally joins both. It runs 18 presence tests one after another,
// so it is slow and belongs on a thread that may block.
Value VKRDevice::profile() {
    const auto &serials = serialNumbers();
    const Value identifier =
        VKRValueOrNull(deviceID() ? std::optional<Value>(Value(*deviceID())) : std::nullopt);
    // Read once, so that "basebandVersion", "hasBaseband" and the Baseband component below cannot
    // disagree within one profile.
    const Value baseband = basebandFirmwareVersion();
    // One row per top-level entry. Rows passed through asText() are sent as text, the others keep
    // their own type. "hasBaseband" is 0 or 1 and never null, so it is present even on a device
    // without a baseband.
    const Value flat[][2] = {
        {"udid", serials.UDID()},
        {"ecid", Value(serials.ECID())},
        {"deviceId", identifier},
        {"deviceName", deviceName()},
        {"nandCapacity", asText(dataCapacity())},
        {"nandAvailable", asText(dataAvailable())},
        {"imei", serials.IMEI()},
        {"meid", serials.MEID()},
        {"wifiAddress", wifiAddress()},
        {"bluetoothAddress", bluetoothAddress()},
        {"iccid", serials.ICCID()},
        {"basebandVersion", baseband},
        {"modelNumber", modelNumber()},
        {"deviceColor", deviceColor()},
        {"deviceType", deviceTypeValue()},
        {"cpuArchitecture", cpuArchitecture()},
        {"hasBaseband", Value(int64_t(baseband.isNull() ? 0 : 1))},
        {"mlbSerialNumber", serials.MLB()},
        {"currentBatteryLevel", asText(batteryLevel())},
        {"isBatteryCharging", isBatteryCharging()},
        {"systemVersion", systemVersion()},
        {"systemBuild", buildVersion()},
        {"diagnosticsVersion", diagnosticsVersion()},
        {"diagnosticsBuild", diagnosticsBuild()},
        {"carrierName", carrierName()},
        {"carrierBundleVersion", carrierBundleVersion()},
        {"systemUptime", asText(systemUptime())},
        {"currentStandbyTime", asText(currentStandbyTime())},
        {"currentUsageTime", asText(currentUsageTime())},
        {"deviceSerialNumber", serials.device()},
    };
    // Holds the nulls as well, so the components can look up entries by name and reuse the
    // readings already taken; the null entries are dropped only when the top level is built.
    Value all = Value::dictionary();
    for (const auto &[key, value] : flat)
        all.set(*key.asText(), value);

    // The System component repeats flat entries under the same keys. Each key listed here must
    // also exist in the table above, and the values are copied without the null test that the top
    // level applies.
    Value system = Value::dictionary({{"type", "System"}, {"serialNumber", serials.device()}});
    for (const char *key :
         {"systemUptime", "deviceId", "ecid", "deviceName", "deviceColor", "deviceType", "cpuArchitecture",
          "carrierName", "currentStandbyTime", "udid", "modelNumber", "carrierBundleVersion",
          "currentUsageTime", "systemBuild", "diagnosticsBuild", "systemVersion"})
        system.set(key, all[key]);
    Value components = Value::array();
    components.append(std::move(system));
    components.append(Value::dictionary({{"type", "MLB"}, {"serialNumber", serials.MLB()}}));
    components.append(Value::dictionary({{"type", "Storage"},
                                         {"nandCapacity", all["nandCapacity"]},
                                         {"nandAvailable", all["nandAvailable"]}}));
    // A null second text means no sub-identifier. The two cameras share a type and are told apart
    // only by it.
    const std::pair<const char *, const char *> presence[] = {
        {"Camera", "Front"},   {"Camera", "Back"},         {"Audio", "Codec"}, {"MultiTouch", nullptr},
        {"Display", nullptr},  {"Accelerometer", nullptr}, {"Gyro", nullptr},  {"Compass", nullptr},
        {"Vibrator", nullptr}, {"Barometer", nullptr},     {"ALS", nullptr},   {"MotionCoprocessor", nullptr},
        {"Glimmet", nullptr},  {"Printel", nullptr}};
    // These 14 records follow System, MLB and Storage; with the four below, which carry extra
    // entries, the list has 21 components.
    for (const auto &[type, sub] : presence)
        components.append(runPresenceTestForType(type, sub ? std::optional<std::string>(sub) : std::nullopt));
    components.append(runPresenceTestForType("WiFi", std::nullopt,
                                             Value::dictionary({{"wifiAddress", all["wifiAddress"]}})));
    components.append(runPresenceTestForType(
        "Bluetooth", std::nullopt, Value::dictionary({{"bluetoothAddress", all["bluetoothAddress"]}})));
    // Added whether or not a baseband was found, with the same identifiers as the top level.
    components.append(runPresenceTestForType("Baseband", std::nullopt,
                                             Value::dictionary({{"basebandVersion", baseband},
                                                                {"imei", all["imei"]},
                                                                {"meid", all["meid"]},
                                                                {"iccid", all["iccid"]}})));
    // Without a gauge reading the battery entry starts from an empty dictionary, so it still gets
    // the two values below. They are set after the reading and replace entries of the same name in
    // it.
    auto reading = logging()->getGasGaugeData();
    Value gauge = reading ? Value(*reading) : Value::dictionary();
    gauge.set("isBatteryCharging", all["isBatteryCharging"]);
    gauge.set("currentBatteryLevel", all["currentBatteryLevel"]);
    components.append(runPresenceTestForType("Battery", std::nullopt, gauge));

    Value profile = Value::dictionary();
    // An unknown figure is absent from the top level instead of being sent as null.
    for (const auto &[key, value] : flat)
        if (!value.isNull())
            profile.set(*key.asText(), value);
    profile.set("profile", std::move(components));
    return profile;
}

} // namespace Diagnostics
