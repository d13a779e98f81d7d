// The device's power source as the kernel registry shows it (service class "IOPMPowerSource"): its
// properties ("Serial", "built-in", "ExternalConnected", "BatteryData", ...) as the power-source
// property list under the device root holds them, and the system-wide notification that tells of a
// change.
//
// Invariants:
// - Read on every call; missing gives none, malformed none (logged once), and values pass with
//   whatever kind they have (fact_file.h). Callers check kinds: a "Serial" that is no text is their
//   case to handle.
// - Every change made through Tessivo/facts.h posts kPowerSourceChangedNotification (xpc notify),
//   after the new file is in place.
#pragma once

#include <foundation/value.h>

#include <optional>
#include <string_view>

namespace Tessivo {

inline constexpr const char *kPowerSourcePath = "/System/Library/Tessivo/PowerSource.plist";
inline constexpr const char *kPowerSourceServiceClass = "IOPMPowerSource";
inline constexpr const char *kPowerSourceChangedNotification = "com.corvane.tessivo.powersource";

inline constexpr const char *kPowerSourceSerialKey = "Serial";
inline constexpr const char *kPowerSourceBuiltInKey = "built-in";
inline constexpr const char *kPowerSourceExternalConnectedKey = "ExternalConnected";

// Every property of the power source's registry entry.
std::optional<platform::Value::Dictionary> powerSourceProperties();
// The same, only when the entry is the built-in source (its "built-in" is boolean true), as a
// matching dictionary {"built-in": true} finds it.
std::optional<platform::Value::Dictionary> builtInPowerSource();
// One property, as it is.
std::optional<platform::Value> powerSourceProperty(std::string_view key);

} // namespace Tessivo
