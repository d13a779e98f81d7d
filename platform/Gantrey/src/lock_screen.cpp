// The lock screen (see Gantrey/lock_screen.h).
#include <Gantrey/lock_screen.h>

#include <devicestate/announce.h>
#include <devicestate/record_file.h>

using platform::Value;

namespace Gantrey {

namespace {

constexpr const char *kLockScreenKey = "LockScreen"; // boolean

} // namespace

bool lockScreenShown() {
    auto shown = devicestate::value(devicestate::kStatePath, kLockScreenKey);
    // A missing entry or one that is not a boolean counts as locked; just a stored false means the
    // lock screen is down.
    return !shown || shown->asBool().value_or(true);
}

namespace control {

platform::Status setLockScreen(bool shown) {
    // Stored before it is announced: if the write fails, the macro returns its error and the
    // notification keeps its old state, in step with the file.
    PLATFORM_TRY(devicestate::setValue(devicestate::kStatePath, kLockScreenKey, Value(shown)));
    devicestate::announce(kGNTLockStateNotification, shown ? 1 : 0);
    return {};
}

void announceLockScreen() { devicestate::announce(kGNTLockStateNotification, lockScreenShown() ? 1 : 0); }

} // namespace control

} // namespace Gantrey
