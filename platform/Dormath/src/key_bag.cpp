// The key bag's answers (see Dormath/key_bag.h).
#include <Dormath/key_bag.h>

#include "state_keys.h"

#include <devicestate/record_file.h>

#include <foundation/log.h>

#include <optional>

using platform::Value;

namespace Dormath {

namespace {

// A missing key and a value that is not an integer both come back empty, so callers settle both
// with one value_or.
std::optional<int64_t> integer(const Value::Dictionary &state, const char *key) {
    auto found = state.find(key);
    return found == state.end() ? std::nullopt : found->second.asInt64();
}

// Counts the call and takes its scripted result, if one is queued.
std::optional<int64_t> countAndTakeScripted(Value::Dictionary &state, const char *function) {
    Value &calls = state[keys::kCalls];
    if (!calls.isDictionary())
        calls = Value::dictionary();
    // Counted before the script is looked at, so calls that end in a scripted failure count too. A
    // missing count starts from 0 and becomes 1.
    calls.set(function, Value(calls[function].asInt64().value_or(0) + 1));
    auto scripts = state.find(keys::kScript);
    Value *script = scripts == state.end() ? nullptr : scripts->second.find(function);
    // A queue that has been used up stays behind as an empty array and means the same as no
    // script.
    if (!script || !script->isArray() || script->size() == 0)
        return std::nullopt;
    Value::Array &queue = *script->asArray();
    // Read before the erase that destroys it. An entry that is not an integer is still used up,
    // and the call then goes on as if unscripted.
    std::optional<int64_t> result = queue.front().asInt64();
    queue.erase(queue.begin());
    return result;
}

void logFailure(const char *function, const platform::Error &error) {
    platform::log::toSystemLog(platform::log::Level::Error, "Dormath",
                               std::string(function) +
                                   ": the state file cannot be changed: " + error.localizedDescription());
}

} // namespace

int DMHGetDeviceLockState(const Value *) {
    auto state = devicestate::read(devicestate::kStatePath);
    if (!state)
        return kDMHDeviceLocked;
    // Locked is the fallback here as well, so a damaged value never opens the device.
    return static_cast<int>(integer(*state, keys::kLockState).value_or(kDMHDeviceLocked));
}

int DMHDeviceUnlockedSinceBoot() {
    auto unlocked = devicestate::value(devicestate::kStatePath, keys::kUnlockedSinceBoot);
    return unlocked && unlocked->asBool().value_or(false) ? 1 : 0;
}

int DMHKeyBagGetSystemGeneration(uint32_t *flags) {
    int result = kDMHSuccess;
    uint32_t current = 0;
    // Even this read goes through an update, because it raises the count and may shorten the
    // script queue.
    auto written = devicestate::update(devicestate::kStatePath, [&](Value::Dictionary &state) {
        if (auto scripted = countAndTakeScripted(state, keys::kGetSystemGeneration))
            result = static_cast<int>(*scripted);
        current = static_cast<uint32_t>(integer(state, keys::kGenerationFlags).value_or(0));
        return true;
    });
    if (!written.ok()) {
        // Still answered, from the file as it is.
        logFailure(keys::kGetSystemGeneration, written.error());
        auto state = devicestate::read(devicestate::kStatePath).value_or(Value::Dictionary{});
        current = static_cast<uint32_t>(integer(state, keys::kGenerationFlags).value_or(0));
    }
    // Checked only after the update, so a call without flags is still counted and still uses up a
    // scripted result.
    if (!flags)
        return kDMHErrorBadArgument;
    if (result == kDMHSuccess)
        *flags = current;
    return result;
}

int DMHKeyBagChangeSystemGeneration(const platform::Data *, int operation) {
    int result = kDMHSuccess;
    auto written = devicestate::update(devicestate::kStatePath, [&](Value::Dictionary &state) {
        if (auto scripted = countAndTakeScripted(state, keys::kChangeSystemGeneration)) {
            result = static_cast<int>(*scripted);
            // Only a scripted failure ends the call here; a scripted 0 goes on to make the real
            // change. Returning true still stores the count and the shortened queue.
            if (result != kDMHSuccess)
                return true;
        }
        auto flags = static_cast<uint32_t>(integer(state, keys::kGenerationFlags).value_or(0));
        // Starting while a change is already under way succeeds and leaves the flags as they are.
        if (operation == kDMHGenerationStart) {
            flags |= kDMHGenerationChangeInProgress;
        } else if (operation == kDMHGenerationStop && (flags & kDMHGenerationChangeInProgress)) {
            flags &= ~kDMHGenerationChangeInProgress;
            // Only bits 0 and 1 are touched: flags 2 become 0 and then 1, flags 3 become 1 and
            // then 0, and bit 2 survives.
            flags ^= kDMHGenerationCurrent;
        } else {
            // The flags stay unwritten, but the count is kept.
            result = kDMHErrorBadArgument;
            return true;
        }
        state[keys::kGenerationFlags] = Value(static_cast<long long>(flags));
        return true;
    });
    // Unlike the read above, a change that could not be stored is reported as failed, whatever
    // result the update had set.
    if (!written.ok()) {
        logFailure(keys::kChangeSystemGeneration, written.error());
        return kDMHErrorBadArgument;
    }
    return result;
}

} // namespace Dormath
