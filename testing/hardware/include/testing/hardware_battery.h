// The battery as the gas gauge reads it, installed into the current device root: the built-in power
// source's capacity facts ("NominalChargeCapacity", "BatteryData", ...) and the charger's registry
// entry ("CorvaneARMPMUCharger") with its BatteryData → LifetimeData → Raw, any level left out.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <optional>

namespace testing_hardware {

inline constexpr const char *kChargerClass = "CorvaneARMPMUCharger";
inline constexpr const char *kChargerRegistryFile = "/etc/registry/50-charger.plist";

// Sets each key of `facts` on the power source (dictionaries and data included), marking it
// built-in unless `facts` says otherwise.
platform::Status installPowerSourceBattery(const platform::Value &facts);

// The charger's entry with these properties (none: an entry without properties); a dictionary
// such as {"BatteryData": {"LifetimeData": {"Raw": <data>}}} with any level missing.
platform::Status installCharger(const std::optional<platform::Value> &properties);
// The charger's entry as a battery has it: BatteryData → LifetimeData → Raw holding `raw`.
platform::Status installChargerLifetimeData(const platform::Value &raw);
platform::Status removeCharger();

} // namespace testing_hardware
