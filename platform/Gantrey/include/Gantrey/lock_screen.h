// The home screen's lock state: the notification "com.corvane.gantrey.lockstate", whose state is 1
// while the lock screen is up and 0 otherwise. The device side keeps it in the device's state file
// (no file: up) and announces each change.
#pragma once

#include <foundation/result.h>

namespace Gantrey {

inline constexpr const char *kGNTLockStateNotification = "com.corvane.gantrey.lockstate";

// Whether the lock screen is up, from the device's state file.
bool lockScreenShown();

namespace control {
platform::Status setLockScreen(bool shown);
// Sets the notification's state from the state file (what the home screen does as it starts).
void announceLockScreen();
} // namespace control

} // namespace Gantrey
