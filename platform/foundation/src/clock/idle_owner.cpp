// The owner's half of the idle table (see foundation/shared_clock.h). Its waits are real time on
// purpose: they wait for other processes to answer, not for the clock they are about to move.
#include <foundation/shared_clock.h>

#include "idle_table.h"
#include "shared_page.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform {

namespace {

using Steady = std::chrono::steady_clock;

// Collects until the verdict is Idle or Busy, or until patience runs out and Unanswered is handed
// back. The time check follows the collect, so even zero patience reads the table once.
idle::Verdict ask(idle::Table &table, Duration patience) {
    const uint32_t probe = idle::startProbe(table);
    const auto giveUp = Steady::now() + patience;
    for (;;) {
        idle::Verdict verdict = idle::collect(table, probe, Clock::monotonic().count());
        if (verdict.state != idle::Verdict::State::Unanswered || Steady::now() >= giveUp)
            return verdict;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

} // namespace

bool SharedClock::advanceWhenIdle(Duration apart, Duration patience) {
    idle::Table *table = SharedClockPage::idleTable();
    if (!table || SharedClockPage::isFollower() || !Clock::isVirtual())
        return false;
    const idle::Verdict first = ask(*table, patience);
    if (first.state != idle::Verdict::State::Idle)
        return false;
    std::this_thread::sleep_for(apart);
    // Two idle verdicts alone would hide work that came and went between them. Comparing members
    // and epochs calls off the move when a slot changed hands or a follower's counted work began
    // in the meantime.
    const idle::Verdict second = ask(*table, patience);
    if (second.state != idle::Verdict::State::Idle || second.members != first.members ||
        second.epochs != first.epochs)
        return false;
    // The nearest deadline among the followers and the owner wins: with followers at 5000, the
    // owner at 3000 and now at 1000, the clock advances by 2000 and skips no deadline.
    int64_t target = second.earliest;
    if (auto own = Clock::nextDeadline())
        target = std::min<int64_t>(target, own->count());
    const int64_t now = Clock::monotonic().count();
    if (target == idle::kNoDeadline || target <= now)
        return false;
    Clock::advance(Duration(target - now));
    return true;
}

size_t SharedClock::followers() {
    idle::Table *table = SharedClockPage::idleTable();
    if (!table || SharedClockPage::isFollower())
        return 0;
    size_t count = 0;
    for (const idle::Slot &slot : table->slots)
        count += slot.pid.load(std::memory_order_acquire) != 0;
    return count;
}

} // namespace platform
