// The process clock: tick conversions, virtual time, deadline-ordered wakes, alarms, holds and auto
// mode.
#include <foundation/clock.h>
#include <testing/virtual_clock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::Clock;
using platform::ClockCondition;
using platform::Date;
using platform::MonotonicTime;

namespace {

// A thread whose work counts as clock activity, as a queue worker's does, so that advance() waits for
// it to settle and the test can read what it saw at the instant it woke.
class CountedThread {
public:
    // The activity is counted before the thread exists, so a settle() straight after construction
    // can't take the clock for idle while the thread is still starting. The thread then adopts
    // that count and gives it up after its work.
    template <typename F> explicit CountedThread(F f) {
        Clock::beginActivity();
        thread_ = std::thread([f = std::move(f)] {
            Clock::adoptActivity(1);
            f();
            Clock::releaseActivity(1);
            Clock::endActivity();
        });
    }
    // Joining here lets a test read what the thread wrote, without a lock, as soon as the
    // enclosing block ends.
    ~CountedThread() { thread_.join(); }

private:
    std::thread thread_;
};

// The mutex guards signalled. waitFor() returns the predicate's last value, so true means
// signalled and false means the time ran out.
struct TimedWait {
    std::mutex mutex;
    ClockCondition cond;
    bool signalled = false;

    bool waitFor(platform::Duration d) {
        std::unique_lock lock(mutex);
        return cond.waitFor(lock, d, [&] { return signalled; });
    }
};

} // namespace

// One tick is 125/3 ns, so 3 ticks make 125 ns and 24 make 1000 ns. The tick counts are all
// multiples of 3, which keeps both directions exact.
TEST(ClockTicks, ConvertsAt24MHz) {
    struct Case {
        uint64_t ticks;
        platform::Duration duration;
    };
    const Case cases[] = {
        {0, 0ns}, {3, 125ns}, {24, 1000ns}, {24'000'000, 1s}, {86'400'000'000, 1h},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Clock::absoluteToDuration(c.ticks), c.duration) << c.ticks;
        EXPECT_EQ(Clock::durationToAbsolute(c.duration), c.ticks) << c.ticks;
    }
    EXPECT_EQ(Clock::timebase().numer, 125u);
    EXPECT_EQ(Clock::timebase().denom, 3u);
    // This many ticks exceed what a 64-bit nanosecond count can hold, so the result saturates
    // instead of wrapping.
    EXPECT_EQ(Clock::absoluteToDuration(UINT64_MAX), platform::kForever);
}

class VirtualClockTest : public testing_support::VirtualClockFixture {};

TEST_F(VirtualClockTest, AdvanceMovesWallAndMonotonicSetDateOnlyWall) {
    const Date start = now();
    const MonotonicTime mono = monotonic();
    advance(90s);
    EXPECT_DOUBLE_EQ(now().secondsSince(start), 90.0);
    EXPECT_EQ(monotonic() - mono, 90s);
    EXPECT_EQ(Clock::absoluteTime(), Clock::durationToAbsolute(monotonic()));

    // Only the wall clock jumps: monotonic time still reads 90 s past its start, and the next 1.5
    // s take the date from 1000 to 1001.5.
    setDate(Date{1000.0});
    EXPECT_DOUBLE_EQ(now().secondsSinceReferenceDate, 1000.0);
    EXPECT_EQ(monotonic() - mono, 90s);
    advance(1500ms);
    EXPECT_DOUBLE_EQ(now().secondsSinceReferenceDate, 1001.5);
}

// Virtual time has run a day ahead, so going back to the real clock must not let monotonic
// readings drop below what was already handed out.
TEST_F(VirtualClockTest, MonotonicDoesNotGoBackWhenRealAgain) {
    advance(24h);
    const MonotonicTime virtualNow = monotonic();
    Clock::useReal();
    EXPECT_GE(Clock::monotonic(), virtualNow);
    Clock::useVirtual(Date{0});
}

TEST_F(VirtualClockTest, TimedWaitEndsExactlyAtItsDeadline) {
    TimedWait wait;
    const MonotonicTime start = monotonic();
    MonotonicTime wokeAt{};
    bool result = true;
    {
        CountedThread waiter([&] {
            result = wait.waitFor(10s);
            wokeAt = Clock::monotonic();
        });
        // Without this, advance() could run before the wait began, and the deadline would then be
        // counted from 25 s instead of from the start.
        Clock::settle(); // the waiter is blocked
        ASSERT_EQ(Clock::nextDeadline(), start + 10s);
        advance(25s);
    }
    EXPECT_FALSE(result);
    // The advance goes on to 25 s, but the waiter reads the clock at 10 s, because time stops at
    // the deadline until the woken thread has settled.
    EXPECT_EQ(wokeAt - start, 10s);
    EXPECT_EQ(monotonic() - start, 25s);
    EXPECT_EQ(Clock::pendingDeadlines(), 0u);
}

TEST_F(VirtualClockTest, NotifiedWaitReturnsTrueAndLeavesNoDeadline) {
    TimedWait wait;
    bool result = false;
    {
        CountedThread waiter([&] { result = wait.waitFor(1h); });
        Clock::settle();
        // Declared after the waiter, so the lock is released before the waiter's destructor joins.
        // In the other order the join would wait for a thread that needs this mutex to leave its
        // wait.
        std::lock_guard lock(wait.mutex);
        wait.signalled = true;
        wait.cond.notifyAll();
    }
    EXPECT_TRUE(result);
    EXPECT_EQ(Clock::pendingDeadlines(), 0u);
    EXPECT_FALSE(advanceToNextDeadline());
}

// Alarms are scheduled out of order, at 3, 1, 2 and 9 s, and the one at 2 s is cancelled.
// Advancing 5 s fires 1 and then 3, each seeing its own time, and the next jump goes from 5 s to 9
// s.
TEST_F(VirtualClockTest, AlarmsFireInDeadlineOrderEachAtItsTime) {
    const MonotonicTime start = monotonic();
    std::vector<std::pair<int, platform::Duration>> fired;
    auto record = [&](int n) { return [&, n] { fired.emplace_back(n, Clock::monotonic() - start); }; };
    Clock::scheduleAlarm(start + 3s, record(3));
    Clock::scheduleAlarm(start + 1s, record(1));
    auto cancelled = Clock::scheduleAlarm(start + 2s, record(2));
    Clock::scheduleAlarm(start + 9s, record(9));
    EXPECT_TRUE(Clock::cancelAlarm(cancelled));
    EXPECT_FALSE(Clock::cancelAlarm(cancelled));

    advance(5s);
    std::vector<std::pair<int, platform::Duration>> expected = {{1, 1s}, {3, 3s}};
    EXPECT_EQ(fired, expected);
    EXPECT_TRUE(advanceToNextDeadline());
    EXPECT_EQ(fired.back(), std::make_pair(9, platform::Duration(9s)));
    EXPECT_FALSE(advanceToNextDeadline());
}

TEST_F(VirtualClockTest, AutoModeRunsATenMinuteWaitAndAHoldStopsIt) {
    setAutoAdvance(true);
    const MonotonicTime start = monotonic();
    TimedWait wait;
    EXPECT_FALSE(wait.waitFor(10min)); // on the test thread itself: nothing else to wait for
    EXPECT_EQ(monotonic() - start, 10min);

    bool result = true;
    {
        // Taken before the waiter starts, since auto mode could otherwise jump the 5 s as soon as
        // the waiter blocks.
        auto hold = std::make_unique<Clock::Hold>();
        CountedThread waiter([&] { result = wait.waitFor(5s); });
        Clock::settle();
        // Blocked and idle, but the hold keeps time still.
        EXPECT_EQ(monotonic() - start, 10min);
        EXPECT_EQ(Clock::pendingDeadlines(), 1u);
        // Must go before the block ends: the waiter is destroyed first, and its join would never
        // return while the hold keeps the deadline from being reached.
        hold.reset();
    }
    EXPECT_FALSE(result);
    EXPECT_EQ(monotonic() - start, 10min + 5s);
}

TEST_F(VirtualClockTest, SleepForReturnsAfterTheVirtualDuration) {
    setAutoAdvance(true);
    const MonotonicTime start = monotonic();
    Clock::sleepFor(3h);
    EXPECT_EQ(monotonic() - start, 3h);
}

TEST(ClockDeadlines, SaturateAndConvertDates) {
    EXPECT_EQ(Clock::deadlineAfter(platform::kForever), platform::kForever);
    // Adding the current time to a duration this close to the maximum would overflow, so the
    // deadline becomes kForever.
    EXPECT_EQ(Clock::deadlineAfter(platform::Duration::max() - 1ns), platform::kForever);
    // A date already past gives a deadline no later than now, so a wait on it is due at once.
    const MonotonicTime past = Clock::deadlineFor(Date{0});
    EXPECT_LE(past, Clock::monotonic());
    EXPECT_EQ(platform::seconds(1.5), 1500ms);
    EXPECT_DOUBLE_EQ(platform::toSeconds(250ms), 0.25);
}
