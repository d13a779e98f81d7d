// The battery's power-source facts and the charger's registry entry in the current device root.
#include <testing/hardware_battery.h>

#include <Tessivo/facts.h>
#include <Tessivo/power_source.h>

#include <foundation/files.h>
#include <foundation/path.h>
#include <foundation/plist.h>

namespace testing_hardware {

using platform::Value;

// Facts are set one by one and the first failure ends the work, so facts set before it stay in
// place.
platform::Status installPowerSourceBattery(const Value &facts) {
    const Value::Dictionary *entries = facts.asDictionary();
    if (!entries)
        return platform::Error::make(platform::kGeneralErrorDomain, 1,
                                     "power-source facts: not a dictionary");
    // Only the key's absence matters, not its value: facts that carry the built-in key as false
    // keep it false.
    if (!entries->count(Tessivo::kPowerSourceBuiltInKey))
        PLATFORM_TRY(Tessivo::facts::set(Tessivo::facts::File::PowerSource, Tessivo::kPowerSourceBuiltInKey,
                                         Value(true)));
    for (const auto &[key, value] : *entries)
        PLATFORM_TRY(Tessivo::facts::set(Tessivo::facts::File::PowerSource, key, value));
    return {};
}

// The whole registry file is rewritten, so a second call replaces the earlier charger and does not
// merge with it. No properties leaves the key out, while an empty dictionary writes an empty one.
platform::Status installCharger(const std::optional<Value> &properties) {
    Value entry = Value::dictionary({{"class", kChargerClass}, {"name", "charger"}});
    if (properties)
        (*entry.asDictionary())["properties"] = *properties;
    auto bytes = platform::plist::write(Value::dictionary({{"entries", Value::array({entry})}}),
                                        platform::plist::Format::XML);
    if (!bytes)
        return bytes.error();
    // A fresh device root may not have the registry folder yet, so it is made before the file is
    // written.
    PLATFORM_TRY(platform::files::createFolder(platform::deletingLastPathComponent(kChargerRegistryFile)));
    return platform::files::writeAtomically(kChargerRegistryFile, *bytes);
}

// Wraps `raw` from the inside out and leaves the writing to installCharger, so it also replaces
// any charger installed before.
platform::Status installChargerLifetimeData(const Value &raw) {
    return installCharger(Value::dictionary(
        {{"BatteryData", Value::dictionary({{"LifetimeData", Value::dictionary({{"Raw", raw}})}})}}));
}

platform::Status removeCharger() { return platform::files::removeItem(kChargerRegistryFile); }

} // namespace testing_hardware
