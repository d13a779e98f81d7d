// The interference monitor's sources on the simulated device (platform/hardware): the accelerometer,
// the buttons' HID events, the accessories, the audio route and the full mute.
#pragma once

#include <VKRInterferenceSources.h>

namespace Diagnostics {

VKRInterferenceSources VKRHardwareInterferenceSources();
// Installs them as the process's sources (the application does at launch).
void VKRInstallHardwareInterferenceSources();

} // namespace Diagnostics
