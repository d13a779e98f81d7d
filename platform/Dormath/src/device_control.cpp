// The key bag's device side (see Dormath/device_control.h).
#include <Dormath/device_control.h>

#include <Dormath/key_bag.h>

#include "state_keys.h"

#include <devicestate/announce.h>
#include <devicestate/record_file.h>

using platform::Status;
using platform::Value;

namespace Dormath::control {

namespace {

// State 3 counts as an unlock just as 0 does; 1, 2 and other numbers leave the unlocked-since-boot
// mark as it was.
bool unlocks(int state) { return state == kDMHDeviceUnlocked || state == kDMHDeviceLockDisabled; }

// Writes the lock state (and, on a first unlock, unlocked since boot), then tells of it.
Status changeLock(int lockState, bool rebooting) {
    // Set inside the update and read after it, so the first unlock is told only once it is stored.
    bool firstUnlock = false;
    auto written = devicestate::update(devicestate::kStatePath, [&](Value::Dictionary &state) {
        state[keys::kLockState] = Value(lockState);
        // Must be read before the key is overwritten below. A reboot skips the old mark
        // altogether, and a missing or non-boolean one counts as not yet unlocked.
        bool unlockedBefore = !rebooting && state[keys::kUnlockedSinceBoot].asBool().value_or(false);
        // Unlock, lock, unlock gives true, false, false; after a reboot the next unlock gives true
        // again.
        firstUnlock = unlocks(lockState) && !unlockedBefore;
        state[keys::kUnlockedSinceBoot] = Value(unlockedBefore || unlocks(lockState));
        return true;
    });
    // Leaving here on a failed write keeps listeners from hearing of a state the file does not
    // hold.
    if (!written.ok())
        return written.error();
    // The state travels with the notification, so a listener can read 0 or 1 from it without
    // opening the file.
    devicestate::announce(kDMHLockStatusNotification, static_cast<uint64_t>(lockState));
    if (firstUnlock)
        devicestate::announce(kDMHFirstUnlockNotification);
    return {};
}

const char *functionName(Call call) {
    return call == Call::GetSystemGeneration ? keys::kGetSystemGeneration : keys::kChangeSystemGeneration;
}

} // namespace

Status unlock() { return changeLock(kDMHDeviceUnlocked, false); }
Status lock() { return changeLock(kDMHDeviceLocked, false); }
Status setLockState(int state) { return changeLock(state, false); }
Status reboot() { return changeLock(kDMHDeviceLocked, true); }

Status setGenerationFlags(uint32_t flags) {
    // Widened to a signed 64-bit number, so flags with bit 31 set stay positive.
    return devicestate::setValue(devicestate::kStatePath, keys::kGenerationFlags,
                                 Value(static_cast<long long>(flags)));
}

uint32_t generationFlags() {
    auto flags = devicestate::value(devicestate::kStatePath, keys::kGenerationFlags);
    return static_cast<uint32_t>(flags ? flags->asInt64().value_or(0) : 0);
}

Status scriptResult(Call call, int32_t result) {
    auto written = devicestate::update(devicestate::kStatePath, [&](Value::Dictionary &state) {
        Value &script = state[keys::kScript];
        if (!script.isDictionary())
            script = Value::dictionary();
        Value *queue = script.find(functionName(call));
        // The lookup gave nothing usable, so an empty array is stored and looked up again to get a
        // pointer to the stored one.
        if (!queue || !queue->isArray()) {
            script.set(functionName(call), Value::array());
            queue = script.find(functionName(call));
        }
        // Added at the back while countAndTakeScripted takes from the front, so results are
        // answered in the order they were scripted.
        queue->append(Value(result));
        return true;
    });
    if (!written.ok())
        return written.error();
    return {};
}

std::map<std::string, int64_t> callCounts() {
    std::map<std::string, int64_t> out;
    auto calls = devicestate::value(devicestate::kStatePath, keys::kCalls);
    if (const Value::Dictionary *counted = calls ? calls->asDictionary() : nullptr)
        for (const auto &[name, count] : *counted)
            out[name] = count.asInt64().value_or(0);
    return out;
}

} // namespace Dormath::control
