// Groups, semaphores and run-once: timed waits on virtual time, notify, and racing callers.
#include <dispatch/group.h>
#include <dispatch/once.h>
#include <dispatch/queue.h>
#include <dispatch/semaphore.h>
#include <dispatch/source.h>
#include <testing/gate.h>
#include <testing/virtual_clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::Clock;
using platform::Group;
using platform::Queue;
using platform::Semaphore;

// Exercises semaphores, groups and run-once, mostly on virtual time, so waits of minutes or hours
// need no real waiting. Time moves in one of two ways: the test thread calls advance() while a
// queued block waits, or auto mode jumps to the next deadline while the test thread itself waits.
// Zero time-outs poll the current state. The run-once test uses real threads and no fixture.
class DispatchWaits : public testing_support::VirtualClockFixture {};

TEST_F(DispatchWaits, SemaphoreWaitOnAQueueTimesOutExactlyAtTheDeadline) {
    Semaphore never, result;
    const auto start = monotonic();
    platform::Duration wokeAfter{};
    bool got = true;
    Queue::serial("waiter")->async([&] {
        got = never.wait(5s);
        wokeAfter = Clock::monotonic() - start;
        result.signal();
    });
    advance(1min);
    // A zero wait is enough because advance() lets the work woken at 5 s settle before it moves on
    // through the minute, so wokeAfter reads 5 s and not 60 s.
    EXPECT_TRUE(result.wait(0s));
    EXPECT_FALSE(got);
    EXPECT_EQ(wokeAfter, 5s);
}

TEST_F(DispatchWaits, SemaphoreCountsAndReportsAWokenWaiter) {
    Semaphore s(2);
    EXPECT_TRUE(s.wait(0s));
    EXPECT_TRUE(s.wait(0s));
    // Two waits took the count from 2 to 0; this failed one takes nothing, so the signal below
    // leaves exactly one for the last wait.
    EXPECT_FALSE(s.wait(0s));
    EXPECT_FALSE(s.signal()); // nobody waiting
    EXPECT_TRUE(s.wait(0s));
}

TEST_F(DispatchWaits, GroupWaitTimesOutWhileAGateHoldsAStep) {
    testing_support::Gate gate;
    Group group;
    group.async(Queue::global(), [&] { gate.pass(); });
    // The step is held before auto mode starts, and the group cannot empty until gate.open().
    ASSERT_TRUE(gate.waitForArrivals(1));
    setAutoAdvance(true);
    const auto start = monotonic();
    EXPECT_FALSE(group.wait(30s));
    EXPECT_EQ(monotonic() - start, 30s);
    gate.open();
    EXPECT_TRUE(group.wait(1h));
}

TEST_F(DispatchWaits, GroupNotifyRunsOnceWhenTheLastLeaves) {
    Group group;
    std::atomic<int> notified{0};
    Semaphore done;
    group.enter();
    group.enter();
    group.notify(Queue::global(), [&] {
        ++notified;
        done.signal();
    });
    group.leave();
    // Two enters and one leave keep the group occupied, so the notification is not due yet.
    EXPECT_EQ(notified.load(), 0);
    group.leave();
    group.leave(); // unbalanced: ignored, no second notification
    EXPECT_TRUE(done.wait(1h));
    EXPECT_TRUE(group.wait(0s));
    // done proves only the first notification; settling lets a wrongly queued second one run
    // before the count is read.
    Clock::settle();
    EXPECT_EQ(notified.load(), 1);
}

TEST(Once, RunsExactlyOnceUnderSixteenRacingThreads) {
    platform::Once once;
    std::atomic<int> runs{0}, sawDone{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&] {
            // Spinning until all sixteen threads exist makes their calls overlap.
            while (!go.load()) {
            }
            once.call([&] { ++runs; });
            if (once.done())
                ++sawDone; // every caller returns after the block finished
        });
    go = true;
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(sawDone.load(), 16);
}

TEST_F(DispatchWaits, TenMinuteWaitInAutoModeStepsThroughTimersOnTheWay) {
    setAutoAdvance(true);
    const auto start = monotonic();
    std::atomic<int> ticks{0};
    auto timer = platform::TimerSource::make(Queue::serial("minutes"));
    // The locals are captured by reference, so cancel() and settle() must come before they go out
    // of scope.
    timer->setEventHandler([&] { ticks += static_cast<int>(timer->data()); });
    timer->setTimer(1min, 1min);
    timer->resume();
    Semaphore never;
    // The extra 30 s puts the deadline between the tenth and eleventh ticks, avoiding a tie.
    EXPECT_FALSE(never.wait(10min + 30s));
    EXPECT_EQ(monotonic() - start, 10min + 30s);
    timer->cancel();
    Clock::settle();
    EXPECT_EQ(ticks.load(), 10); // each minute on its own, none skipped or merged
}
