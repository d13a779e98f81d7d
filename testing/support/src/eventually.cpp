/*
 * Waits on real steady time for work done by other threads, and moves virtual time from the
 * polling thread. Both advancing helpers build on polling, so a virtual clock that stands still
 * cannot stall the wait itself.
 */
#include <testing/eventually.h>

#include <chrono>
#include <thread>

namespace testing_support {

bool eventually(const std::function<bool()> &predicate) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < giveUp) {
        if (predicate())
            return true;
        std::this_thread::yield();
    }
    // A last check, so a condition met during the final yield still counts.
    return predicate();
}

bool advanceWhenWaitingFor(platform::Duration d) {
    const auto target = platform::Clock::monotonic() + d;
    // The match is exact: at time 100 with d 5, only a next deadline of 105 lets the clock move;
    // an earlier one pending holds it back.
    if (!eventually([&] { return platform::Clock::nextDeadline() == target; }))
        return false;
    platform::Clock::advance(d);
    return true;
}

bool eventuallyAdvancing(const std::function<bool()> &done, int steps, platform::Duration step,
                         std::chrono::milliseconds pace) {
    using std::chrono::steady_clock;
    auto lastStep = steady_clock::now();
    for (int taken = 0;;) {
        if (done())
            return true;
        if (steady_clock::now() - lastStep >= pace) {
            // With steps 3, three advances are made; when the pace runs out a fourth time, one
            // final check decides.
            if (taken++ == steps)
                return done();
            platform::Clock::advance(step);
            lastStep = steady_clock::now();
        }
        std::this_thread::yield();
    }
}

} // namespace testing_support
