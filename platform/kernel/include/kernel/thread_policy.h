// Thread scheduling policy. First-in-first-out at a fixed priority is never applied on Linux: a
// per-thread processor cap needs privilege there, and an uncapped real-time thread can starve its
// host. The policy is recorded; the cap can be made to fail (tests), answering an errno.
#pragma once

#include <cstdint>

namespace kernel {

inline constexpr int kPolicyFIFO = 4;

// 0, or an errno.
int setThreadPolicy(int policy, int priority);
// Caps the calling thread at `percent` of one processor over `windowMs`; 0, or an errno.
int proc_setthread_cpupercent(uint8_t percent, uint32_t windowMs);

} // namespace kernel
