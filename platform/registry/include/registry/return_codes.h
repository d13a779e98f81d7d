// The registry's kernel return codes: 0 is success; 5 is what opening a connection without a service
// answers; the rest are the driver framework's own failures.
#pragma once

#include <cstdint>

namespace registry {

using KernReturn = int32_t;

inline constexpr KernReturn kSuccess = 0;
inline constexpr KernReturn kNoService = 5;
inline constexpr KernReturn kError = static_cast<KernReturn>(0xe0a00001);
inline constexpr KernReturn kNoMemory = static_cast<KernReturn>(0xe0a00002);
inline constexpr KernReturn kNoResources = static_cast<KernReturn>(0xe0a00003);
inline constexpr KernReturn kBadArgument = static_cast<KernReturn>(0xe0a00004);
inline constexpr KernReturn kUnsupported = static_cast<KernReturn>(0xe0a00005);
inline constexpr KernReturn kNotOpen = static_cast<KernReturn>(0xe0a00006);
inline constexpr KernReturn kNotPermitted = static_cast<KernReturn>(0xe0a00007);
inline constexpr KernReturn kNotFound = static_cast<KernReturn>(0xe0a00008);
inline constexpr KernReturn kInvalidated = static_cast<KernReturn>(0xe0a00009);

} // namespace registry
