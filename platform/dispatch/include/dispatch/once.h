// Run-once guards: the block runs exactly once however many threads race into call(); every caller
// returns only after it has finished.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace platform {

class Once {
public:
    template <typename F> void call(F &&f) {
        if (done_.load(std::memory_order_acquire))
            return;
        std::lock_guard lock(mutex_);
        if (!done_.load(std::memory_order_relaxed)) {
            std::forward<F>(f)();
            done_.store(true, std::memory_order_release);
        }
    }
    bool done() const { return done_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> done_{false};
    std::mutex mutex_;
};

} // namespace platform
