// Battery usage and standby times since the last full charge, in seconds, from the device's state
// file ("BatteryUsageTime", "BatteryStandbyTime"); -1 for a time the device does not give.
#pragma once

#include <foundation/result.h>

#include <optional>

namespace Gantrey {

void GNTGetBatteryUsageTimes(double *usage, double *standby);

namespace control {
// Sets both times; none removes them.
platform::Status setBatteryUsageTimes(std::optional<double> usage, std::optional<double> standby);
} // namespace control

} // namespace Gantrey
