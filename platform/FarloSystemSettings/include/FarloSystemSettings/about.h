// The paired wrist device's "about" settings: whether its battery charges, how full it is, and the
// free bytes of its data volume, asked of the wrist through the phone's messaging daemon.
//
// Invariants: getAboutInfo calls its completion at most once, on a global queue: with the
// dictionary, or with an error (not linked, not entitled, the wrist's settings erred). A wrist that
// never answers never calls it; callers wait with their own time-out.
#pragma once

#include <foundation/error.h>
#include <foundation/value.h>

#include <functional>
#include <optional>

namespace FarloSystemSettings {

inline constexpr const char *kFSSAboutBatteryIsChargingKey = "BatteryIsCharging";
inline constexpr const char *kFSSAboutBatteryCurrentCapacityKey = "BatteryCurrentCapacity";
inline constexpr const char *kFSSUsageAvailableStorageKey = "AvailableStorage";

class FSSManager {
public:
    using Completion =
        std::function<void(std::optional<platform::Value> info, std::optional<platform::Error> error)>;
    // Needs the entitlement "com.corvane.farlosystemsettings" holding "about".
    void getAboutInfo(Completion completion);
};

// This device's answer, as its daemon gives it to the paired device: its "BatteryIsCharging" and
// "BatteryCurrentCapacity" facts and the free bytes of "/private/var".
platform::Value aboutInfoOfThisDevice();

} // namespace FarloSystemSettings
