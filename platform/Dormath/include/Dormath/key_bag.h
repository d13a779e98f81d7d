// The key bag's answers: the device's lock state, whether it has been unlocked since boot, and the
// system generation of its class keys, with the system-wide notifications that tell of changes.
//
// Invariants:
// - Every answer is read from the device's state file ("/var/db/device/state.plist") at the call.
//   No file, or no usable value in it, means locked and never unlocked since boot, generation
//   flags 0.
// - A generation call answers the result scripted for it when there is one (and then changes
//   nothing); every generation call is counted.
#pragma once

#include <foundation/value.h>

#include <cstdint>

namespace Dormath {

// Lock states.
inline constexpr int kDMHDeviceUnlocked = 0;
inline constexpr int kDMHDeviceLocked = 1;
inline constexpr int kDMHDeviceLocking = 2;
inline constexpr int kDMHDeviceLockDisabled = 3; // no passcode: never locked away

// Generation flags: bit 0 the current generation, bit 1 a change under way, bit 2 nothing to do.
inline constexpr uint32_t kDMHGenerationCurrent = 1;
inline constexpr uint32_t kDMHGenerationChangeInProgress = 2;
inline constexpr uint32_t kDMHGenerationNoAction = 4;

// Generation operations.
inline constexpr int kDMHGenerationStart = 1;
inline constexpr int kDMHGenerationStop = 2;

// Results: 0 success; this for a bad argument, an unknown operation or a stop with no change under
// way.
inline constexpr int kDMHSuccess = 0;
inline constexpr int kDMHErrorBadArgument = -1;

inline constexpr const char *kDMHLockStatusNotification = "com.corvane.mobile.fendled.lock_status";
inline constexpr const char *kDMHFirstUnlockNotification = "com.corvane.mobile.fendled.first_unlock";

// The lock state; `options` is accepted for the callers' protocol and not read.
int DMHGetDeviceLockState(const platform::Value *options = nullptr);
// 1 when the device has been unlocked since it started, else 0.
int DMHDeviceUnlockedSinceBoot();
// 0 with the flags, or the scripted result (flags untouched); kDMHErrorBadArgument without `flags`.
int DMHKeyBagGetSystemGeneration(uint32_t *flags);
// Start sets bit 1; stop clears it and flips bit 0. `passcode` is accepted and not read.
int DMHKeyBagChangeSystemGeneration(const platform::Data *passcode, int operation);

} // namespace Dormath
