// What the test seams of PlumoraData_testing (testing/) set and reset: hooks on every archive's
// output and the shared constants' caches. The product only reads the hooks; all are off unless a
// test turns them on.
//
// Invariants: thread-safe; an archive takes the output hooks once, when it is opened.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace PlumoraData::detail {

struct ArchiveOutputHooks {
    std::mutex mutex;
    uint64_t failAfterBytes = 0; // 0: never
    int failError = 0;
    uint64_t passingBytes = 0;
    std::function<void()> onPassing; // nullptr: never
};
ArchiveOutputHooks &archiveOutputHooks();

// Forgets the cached environment and version strings, as a new process has them.
void forgetSharedConstantsCaches();

} // namespace PlumoraData::detail
