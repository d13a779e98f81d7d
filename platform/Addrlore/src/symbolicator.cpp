/*
 * Chooses between the Linux implementation and a replacement set through the hooks, both for
 * making symbolicators and for sampling threads. One mutex guards both replacements, and an empty
 * function selects Linux.
 */
#include "symbolicator_hooks.h"

#include <mutex>

namespace Addrlore {

namespace {

std::mutex factoryMutex;
hooks::SymbolicatorFactory symbolicatorFactory;
hooks::ThreadSampler threadSampler;

} // namespace

namespace hooks {
void setSymbolicatorFactory(SymbolicatorFactory factory) {
    std::lock_guard lock(factoryMutex);
    symbolicatorFactory = std::move(factory);
}
void setThreadSampler(ThreadSampler sampler) {
    std::lock_guard lock(factoryMutex);
    threadSampler = std::move(sampler);
}
} // namespace hooks

std::unique_ptr<Symbolicator> makeSymbolicator(int32_t task, uint32_t flags) {
    hooks::SymbolicatorFactory factory;
    {
        // Only the copy is made under the lock. The call comes after it, so a factory may itself
        // set a hook without deadlocking on this non-recursive mutex.
        std::lock_guard lock(factoryMutex);
        factory = symbolicatorFactory;
    }
    return factory ? factory(task, flags) : makeLinuxSymbolicator(task, flags);
}

std::vector<SampledThread> sampleThreads(int32_t task, const SamplerOptions &options) {
    hooks::ThreadSampler sampler;
    {
        std::lock_guard lock(factoryMutex);
        sampler = threadSampler;
    }
    return sampler ? sampler(task, options) : sampleLinuxThreads(task, options);
}

} // namespace Addrlore
