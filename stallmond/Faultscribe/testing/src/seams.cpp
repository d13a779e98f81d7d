/*
 * Drives the report writers' process-wide hooks from tests. holdStep and onStep both set the one
 * step hook, so the later call takes over, and reset clears the hook, the holds and the remembered
 * values together.
 */
#include "hooks.h"

#include <Faultscribe/ktrace_listing.h>
#include <Faultscribe/testing.h>

#include <map>
#include <mutex>

namespace Faultscribe::testkit {

namespace {

std::mutex holdsMutex;
std::map<std::string, testing_support::Gate *> holds;

} // namespace

void reset() {
    {
        std::lock_guard lock(holdsMutex);
        holds.clear();
    }
    hooks::setStepHook({});
    // -1 removes the override; 0 and 1 force the preference off or on.
    hooks::setSymbolicateOverride(-1);
    hooks::failAllocationsFrom(0);
    hooks::clearLatch();
    hooks::clearLastFileTime();
    clearTraceTables();
}

void holdStep(const std::string &name, testing_support::Gate &gate) {
    {
        std::lock_guard lock(holdsMutex);
        holds[name] = &gate;
    }
    hooks::setStepHook([](const std::string &step) {
        testing_support::Gate *held = nullptr;
        {
            std::lock_guard lock(holdsMutex);
            auto found = holds.find(step);
            if (found != holds.end())
                held = found->second;
        }
        // The gate is passed after the lock is released, so a waiting step does not block reset or
        // another holdStep.
        if (held)
            held->pass();
    });
}

void failAllocationsFrom(size_t bytes) { hooks::failAllocationsFrom(bytes); }

void setSymbolicateCrashes(bool on) { hooks::setSymbolicateOverride(on ? 1 : 0); }

void onStep(const std::string &name, std::function<void()> action) {
    hooks::setStepHook([name, action = std::move(action)](const std::string &step) {
        if (step == name)
            action();
    });
}

} // namespace Faultscribe::testkit
