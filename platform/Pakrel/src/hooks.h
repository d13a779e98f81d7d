// What the test seams of Pakrel_testing (testing/) set: a failure injected at one file, counted
// across every copier of the process, an archive write failing at one byte, and copiers that cannot be made.
// Off unless a test sets them.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

namespace Pakrel::detail {

struct Hooks {
    std::mutex mutex;
    int error = 0;
    size_t atFile = 0; // the value of Copier::filesCopied() at which to fail; 0: none
    int byteError = 0;
    size_t atByte = 0; // an archive write fails once it would pass this many bytes; 0: none
    std::atomic<bool> failCreation{false};
};
Hooks &hooks();

} // namespace Pakrel::detail
