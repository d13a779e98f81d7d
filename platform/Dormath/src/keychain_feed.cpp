// The keychain follows the key bag in every process that loads it: items kept for "when unlocked"
// need the device unlocked now, those kept for "after first unlock" an unlock since boot.
#include <Dormath/key_bag.h>

#include <security/keychain.h>

namespace Dormath {

namespace {

platform::security::keychain::LockState currentLockState() {
    const int state = DMHGetDeviceLockState();
    return {.unlocked = state == kDMHDeviceUnlocked || state == kDMHDeviceLockDisabled,
            .unlockedSinceBoot = DMHDeviceUnlockedSinceBoot() == 1};
}

[[maybe_unused]] const bool kKeychainFed = [] {
    platform::security::keychain::setLockStateProvider(currentLockState);
    return true;
}();

} // namespace

} // namespace Dormath
