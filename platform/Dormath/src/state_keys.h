// The key bag's keys in the device's state file.
#pragma once

namespace Dormath::keys {

inline constexpr const char *kLockState = "LockState";                   // integer
inline constexpr const char *kUnlockedSinceBoot = "UnlockedSinceBoot";   // boolean
inline constexpr const char *kGenerationFlags = "KeyBagGenerationFlags"; // integer
// {"DMHKeyBagGetSystemGeneration": [results], "DMHKeyBagChangeSystemGeneration": [results]}
inline constexpr const char *kScript = "DormathScript";
inline constexpr const char *kCalls = "DormathCalls"; // {function name: count}

inline constexpr const char *kGetSystemGeneration = "DMHKeyBagGetSystemGeneration";
inline constexpr const char *kChangeSystemGeneration = "DMHKeyBagChangeSystemGeneration";

} // namespace Dormath::keys
