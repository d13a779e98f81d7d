// File protection on the data volume: once a program calls enableFileProtection(), foundation's
// protection gate asks the device's lock state at each open of a protected file. A and B files are
// read and written only while the device is unlocked (lock state 0 or 3), though a new B file may be
// made and written while locked; C files once the device has been unlocked since boot; None always.
//
// Invariants: the lock state is read afresh for every judgement, from the key bag (`Dormath`) unless
// a provider stands in for it.
#pragma once

#include <foundation/file_protection.h>

#include <functional>

namespace datavolume {

// What the key bag says: its lock state (0 unlocked, 1 locked, 2 locking, 3 unlocked and about to
// lock) and whether the device was unlocked since it booted.
struct DeviceLockState {
    int lockState = 1;
    bool unlockedSinceBoot = false;
};
using LockStateProvider = std::function<DeviceLockState()>;

// Stands in for the key bag (null: the key bag again).
void setLockStateProvider(LockStateProvider provider);
DeviceLockState currentLockState();

// The rule above.
bool protectionAllows(platform::files::ProtectionClass protection, platform::files::ProtectedAccess access,
                      const DeviceLockState &state);

// Installs the gate for this process; programs keeping protected files call it at start.
void enableFileProtection();

} // namespace datavolume
