// devicectl unlock, lock, lockstate, lockscreen and reboot: the key bag's lock and the home
// screen's lock screen move together, as they do on the device.
#include "command.h"

#include <Dormath/device_control.h>
#include <Dormath/key_bag.h>
#include <Gantrey/lock_screen.h>

namespace gantreyd::devicectl {

namespace {

// Sets the key bag's lock state and then brings the lock screen in line with it. The key bag goes
// first, and if it fails the command ends there with the screen untouched, so the screen never
// follows a change that didn't happen. The commands for unlocking, locking and setting a state by
// number all come through here, while the one for the screen alone bypasses it.
int changeLock(const Invocation &invocation, int lockState, const char *what) {
    if (auto status = Dormath::control::setLockState(lockState); !status.ok())
        return invocation.check(status, what);
    // Only these two states take the lock screen down; any other number the key bag accepts, such
    // as 2 for locking, puts it up.
    const bool unlocked =
        lockState == Dormath::kDMHDeviceUnlocked || lockState == Dormath::kDMHDeviceLockDisabled;
    return invocation.check(Gantrey::control::setLockScreen(!unlocked), what);
}

} // namespace

std::vector<CommandEntry> lockCommands() {
    return {
        {"unlock", "unlock",
         [](const Invocation &i) { return changeLock(i, Dormath::kDMHDeviceUnlocked, "unlock"); }},
        {"lock", "lock",
         [](const Invocation &i) { return changeLock(i, Dormath::kDMHDeviceLocked, "lock"); }},
        {"lockstate", "lockstate [<state>]   (0 unlocked, 1 locked, 2 locking, 3 no passcode)",
         [](const Invocation &i) {
             // Without a word the command only reads and changes nothing.
             if (i.words.empty()) {
                 i.line("lockstate " + std::to_string(Dormath::DMHGetDeviceLockState()) +
                        " unlocked_since_boot " + std::to_string(Dormath::DMHDeviceUnlockedSinceBoot()));
                 return 0;
             }
             auto state = integerWord(i.words[0]);
             if (!state)
                 return i.usage("lockstate [<state>]");
             // The number's range isn't checked here; if setLockState fails, the failure is
             // reported and the command ends in 1.
             return changeLock(i, static_cast<int>(*state), "lockstate");
         }},
        {"lockscreen", "lockscreen on|off",
         [](const Invocation &i) {
             auto word = i.word(0);
             if (!word || (*word != "on" && *word != "off"))
                 return i.usage("lockscreen on|off");
             // Leaves the key bag alone, so the screen and the lock state can be made to differ on
             // purpose.
             return i.check(Gantrey::control::setLockScreen(*word == "on"), "lockscreen");
         }},
        {"reboot", "reboot   (locked, never unlocked since boot)",
         [](const Invocation &i) {
             // The screen goes up only once the key bag's reboot has succeeded.
             if (auto status = Dormath::control::reboot(); !status.ok())
                 return i.check(status, "reboot");
             return i.check(Gantrey::control::setLockScreen(true), "reboot");
         }},
    };
}

} // namespace gantreyd::devicectl
