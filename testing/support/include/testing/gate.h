// Gate: holds a queued step until the test opens it, so a test can keep work "in flight" on purpose
// (e.g. to make a timed wait time out) and know when that work has reached the gate.
//
// Invariants: a step waiting at a closed gate counts as idle for the clock (time may move while it
// waits); open() lets every current and future pass() through; close() stops later ones again.
#pragma once

#include <foundation/clock.h>

#include <mutex>

namespace testing_support {

class Gate {
public:
    explicit Gate(bool open = false);

    // Called by the held step: waits until the gate is open.
    void pass();
    void open();
    void close();
    bool isOpen() const;
    // Steps currently waiting at the gate.
    int waiting() const;
    // Called by the test: waits (without moving time) until `n` steps wait at the gate, or the
    // time-out passes on the clock (false).
    bool waitForArrivals(int n = 1, platform::Duration timeout = platform::kForever);

private:
    mutable std::mutex mutex_;
    platform::ClockCondition changed_;
    bool open_;
    int waiting_ = 0;
};

} // namespace testing_support
