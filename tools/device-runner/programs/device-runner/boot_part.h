// Part 0 of every run: both roots installed and booted, and a message through the paired link.
#pragma once

#include "road_run.h"
#include <DeviceRunner/devices.h>

#include <string>

namespace device_runner {

// `fault` "kill-tellisd": the phone's messaging daemon is killed before the message goes; the
// launcher starts it again when the message's sender connects, and the wrist dials in again.
bool bootPart(Devices &devices, const std::string &fault, Failure &failure);

} // namespace device_runner
