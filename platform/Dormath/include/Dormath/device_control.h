// The device side of the key bag, for the device tool and tests: lock and unlock, reboot, the raw
// lock state, generation flags, scripted results and the call counts. Each change is written to the
// device's state file and then announced: "lock_status" after every lock change, "first_unlock"
// once, at the first unlock since boot.
#pragma once

#include <foundation/result.h>

#include <cstdint>
#include <map>
#include <string>

namespace Dormath::control {

platform::Status unlock(); // lock state 0; the first since boot also marks unlocked since boot
platform::Status lock();   // lock state 1
// Any lock state (2 locking, 3 lock disabled ...); a state that unlocks counts as an unlock.
platform::Status setLockState(int state);
// Locked and never unlocked since boot; the generation flags stay.
platform::Status reboot();
platform::Status setGenerationFlags(uint32_t flags);
// The flags as stored, read without a call (nothing counted, no scripted result taken).
uint32_t generationFlags();

enum class Call { GetSystemGeneration, ChangeSystemGeneration };
// The next call of that kind answers `result` (queued behind results scripted before).
platform::Status scriptResult(Call call, int32_t result);
// Generation calls made so far, by function name.
std::map<std::string, int64_t> callCounts();

} // namespace Dormath::control
