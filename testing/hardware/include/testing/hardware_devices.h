// The simulated devices of testing/hardware/devices ("phone", "tablet", "wrist", "bare") and their
// installation into the current device root.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <string>
#include <string_view>

namespace testing_hardware {

// The host path of a named device ("phone" → ".../devices/phone.plist"); a path is kept as given.
std::string deviceFile(std::string_view nameOrPath);
platform::Result<platform::Value> readDevice(std::string_view nameOrPath);
// Writes the description to "/var/db/hardware/device.plist" of the current root and its "Tessivo" and
// "PowerSource" sections to the device's fact lists with devicectl ("fact set device|power ...").
platform::Status installDevice(std::string_view nameOrPath);
platform::Status installDescription(const platform::Value &description);

} // namespace testing_hardware
