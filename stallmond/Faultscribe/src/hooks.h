// The library's test hooks (Faultscribe/testing.h sets them): named steps that may be held,
// allocations that may fail, and the process-wide values a test starts afresh.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace Faultscribe::hooks {

using StepHook = std::function<void(const std::string &name)>;

// Called at the start of a guarded step by name ("syslog", "time", "thermal"); may block.
void step(const std::string &name);
void setStepHook(StepHook hook);
// Whether an allocation of `bytes` is to fail (sizes from `bytes` up fail once set; 0: none).
bool failAllocation(size_t bytes);
void failAllocationsFrom(size_t bytes);

// The symbol-lookup preference as a test states it (-1: the preference's own value).
int symbolicateOverride();
void setSymbolicateOverride(int value);

void clearLatch();
void setLatch();
void clearLastFileTime();

} // namespace Faultscribe::hooks
