/*
 * Holds the process-wide state behind the test hooks, guarded by a mutex for the step callback and
 * atomics for the numbers.
 */
#include "hooks.h"

#include <atomic>
#include <mutex>

namespace Faultscribe::hooks {

namespace {

std::mutex hookMutex;
StepHook stepHook;
std::atomic<size_t> failingFrom{0};
std::atomic<int> symbolicate{-1};

} // namespace

void step(const std::string &name) {
    StepHook hook;
    {
        std::lock_guard lock(hookMutex);
        // Copied so that the hook runs without the lock; it may block or call setStepHook without
        // deadlock.
        hook = stepHook;
    }
    if (hook)
        hook(name);
}

void setStepHook(StepHook hook) {
    std::lock_guard lock(hookMutex);
    stepHook = std::move(hook);
}

bool failAllocation(size_t bytes) {
    size_t from = failingFrom;
    return from != 0 && bytes >= from;
}

void failAllocationsFrom(size_t bytes) { failingFrom = bytes; }

int symbolicateOverride() { return symbolicate; }
void setSymbolicateOverride(int value) { symbolicate = value; }

} // namespace Faultscribe::hooks
