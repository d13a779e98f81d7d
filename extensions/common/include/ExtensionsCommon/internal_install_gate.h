// The internal-install gate: passes on a device that says it is an internal install (the device
// property "corvane-internal-install" is exactly boolean true) while the process's user default
// "PCInternalMode" is 0 (also when missing or unreadable as an integer) or 2.
#pragma once

inline constexpr const char *kSDQInternalInstallProperty = "corvane-internal-install";
inline constexpr const char *kSDQInternalModeDefault = "PCInternalMode";

bool SDQInternalInstallGate();
