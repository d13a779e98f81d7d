// Gate (see testing/gate.h).
#include <testing/gate.h>

namespace testing_support {

Gate::Gate(bool open) : open_(open) {}

void Gate::pass() {
    std::unique_lock lock(mutex_);
    // Counted even when the gate is open, and announced so that waitForArrivals, which shares this
    // condition variable, checks again.
    ++waiting_;
    changed_.notifyAll();
    changed_.wait(lock, [&] { return open_; });
    --waiting_;
    changed_.notifyAll();
}

void Gate::open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notifyAll();
}

void Gate::close() {
    std::lock_guard lock(mutex_);
    // No notification is needed: closing cannot make a waiting condition true.
    open_ = false;
}

bool Gate::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

int Gate::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

bool Gate::waitForArrivals(int n, platform::Duration timeout) {
    std::unique_lock lock(mutex_);
    // Counts the threads inside pass() now; those already let through have been subtracted.
    return changed_.waitFor(lock, timeout, [&] { return waiting_ >= n; });
}

} // namespace testing_support
