// Run loops: exit reasons, modes, observer activity bits, timers, delayed performs and their cancel,
// and main-queue blocks counted as handled sources. Each test runs its loop on its own thread,
// except those about the main run loop, which the test thread is.
#include <dispatch/queue.h>
#include <dispatch/run_loop.h>
#include <dispatch/semaphore.h>
#include <testing/virtual_clock.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::Clock;
using platform::Queue;
using platform::RunLoop;
using platform::RunLoopObserver;
using platform::RunLoopSource;
using platform::RunLoopTimer;
using Result = platform::RunLoop::RunResult;

// Runs loops on virtual time and compares their exit results, the activities seen and the times of
// firing. RunLoop::current() belongs to the calling thread, so a new thread per test keeps sources
// and modes from leaking into the next one. The helper joins that thread before it returns, and
// auto-advance lets a waiting loop reach its limit without waiting in real time. Sources, timers
// and observers are locals of the test body, so they live as long as the runs that use them.
class RunLoopTest : public testing_support::VirtualClockFixture {
protected:
    // Runs f on a fresh thread (so it gets a fresh run loop) with auto-advancing time.
    template <typename F> void onLoopThread(F f) {
        setAutoAdvance(true);
        std::thread t(f);
        t.join();
    }
};

TEST_F(RunLoopTest, ExitReasons) {
    onLoopThread([] {
        RunLoop &loop = RunLoop::current();
        EXPECT_EQ(loop.runInMode(RunLoop::kDefaultMode, 10s, false), Result::Finished); // nothing to serve

        // Has not been signalled yet, but its presence gives the loop something to wait for, so
        // the same call now times out instead of finishing at once.
        RunLoopSource source([] {});
        loop.addSource(source, RunLoop::kDefaultMode);
        const auto start = Clock::monotonic();
        EXPECT_EQ(loop.runInMode(RunLoop::kDefaultMode, 10s, false), Result::TimedOut);
        EXPECT_EQ(Clock::monotonic() - start, 10s);

        // Signalled while the loop is not running: the signal is kept for the next run, which
        // returns after handling it because the last argument is true.
        source.signal();
        EXPECT_EQ(loop.runInMode(RunLoop::kDefaultMode, 10s, true), Result::HandledSource);

        // A stop between runs is kept as well and ends the next one.
        loop.stop();
        EXPECT_EQ(loop.runInMode(RunLoop::kDefaultMode, 10s, false), Result::Stopped);

        // This overload takes a point on the wall clock instead of a duration, and the clock must
        // stand exactly there afterwards.
        const platform::Date until = Clock::now().addingSeconds(4);
        EXPECT_EQ(loop.runInMode(RunLoop::kDefaultMode, until, false), Result::TimedOut);
        EXPECT_DOUBLE_EQ(Clock::now().secondsSinceReferenceDate, until.secondsSinceReferenceDate);
    });
}

TEST_F(RunLoopTest, SourcesServeOnlyTheirModesAndCommonModesReachAll) {
    onLoopThread([] {
        RunLoop &loop = RunLoop::current();
        std::vector<std::string> ran;
        RunLoopSource privateOne([&] { ran.push_back("private"); });
        RunLoopSource common([&] { ran.push_back("common"); });
        loop.addSource(privateOne, "private");
        loop.addSource(common, RunLoop::kCommonModes);
        // Made common after the source was added, so the source must also reach modes that join
        // later.
        loop.addCommonMode("tracking");

        privateOne.signal();
        common.signal();
        // Both sources are signalled, but this mode serves the common one alone. The private
        // signal stays pending until its own mode runs below.
        EXPECT_EQ(loop.runInMode(RunLoop::kDefaultMode, 1s, true), Result::HandledSource);
        EXPECT_EQ(ran, std::vector<std::string>{"common"});
        EXPECT_EQ(loop.runInMode("private", 1s, true), Result::HandledSource);
        EXPECT_EQ(ran, (std::vector<std::string>{"common", "private"}));
        common.signal();
        EXPECT_EQ(loop.runInMode("tracking", 1s, true), Result::HandledSource);
        EXPECT_EQ(ran.size(), 3u);
        // Not a common mode and without sources of its own, so there is nothing to wait for.
        EXPECT_EQ(loop.runInMode("elsewhere", 1s, true), Result::Finished);
    });
}

TEST_F(RunLoopTest, ObserversSeeActivitiesInOrder) {
    onLoopThread([] {
        RunLoop &loop = RunLoop::current();
        std::vector<uint32_t> seen;
        RunLoopObserver all(platform::kRunLoopAllActivities, true, [&](uint32_t a) { seen.push_back(a); });
        // Fires once, and tags its value with 0x1000 to tell it from the entries of the first
        // observer.
        RunLoopObserver once(platform::kRunLoopBeforeWaiting, false,
                             [&](uint32_t a) { seen.push_back(a | 0x1000); });
        loop.addObserver(all, RunLoop::kDefaultMode);
        loop.addObserver(once, RunLoop::kDefaultMode);
        RunLoopSource source([] {});
        loop.addSource(source, RunLoop::kDefaultMode);
        EXPECT_EQ(loop.runInMode(RunLoop::kDefaultMode, 1s, false), Result::TimedOut);
        // Two passes: 2 and 4 come before the wait and again after the wake-up at the limit. The
        // tagged 32 follows the plain one because that observer was added second.
        const std::vector<uint32_t> expected = {1, 2, 4, 32, 32 | 0x1000, 64, 2, 4, 128};
        EXPECT_EQ(seen, expected);
        EXPECT_FALSE(once.isValid());
    });
}

TEST_F(RunLoopTest, TimersAndDelayedPerformsFireOnTimeAndCancelledOnesDoNot) {
    onLoopThread([] {
        RunLoop &loop = RunLoop::current();
        const auto start = Clock::monotonic();
        std::vector<std::pair<std::string, platform::Duration>> fired;
        int timerFires = 0;
        // First after 2s, then every 3s: 2s, 5s and 8s. It invalidates itself on the third fire,
        // so nothing comes at 11s although the loop runs for 20s.
        RunLoopTimer timer(2s, 3s, [&](RunLoopTimer &t) {
            fired.emplace_back("timer", Clock::monotonic() - start);
            if (++timerFires == 3)
                t.invalidate();
        });
        loop.addTimer(timer, RunLoop::kDefaultMode);
        loop.performAfterDelay(4s, [&] { fired.emplace_back("perform", Clock::monotonic() - start); });
        // Would be due before everything else, so a cancel that failed would show up as the first
        // entry.
        auto cancelled = loop.performAfterDelay(1s, [&] { fired.emplace_back("cancelled", 0s); });
        EXPECT_TRUE(loop.cancelPerform(cancelled));
        loop.runFor(20s);
        const std::vector<std::pair<std::string, platform::Duration>> expected = {
            {"timer", 2s}, {"perform", 4s}, {"timer", 5s}, {"timer", 8s}};
        EXPECT_EQ(fired, expected);
        EXPECT_FALSE(timer.isValid());
    });
}

TEST_F(RunLoopTest, PerformBlockFromAnotherThreadAndStop) {
    setAutoAdvance(false);
    RunLoop *loopOnThread = nullptr;
    platform::Semaphore ready;
    bool ranOnLoop = false;
    std::thread t([&] {
        RunLoop &loop = RunLoop::current();
        loopOnThread = &loop;
        // Without a source the loop would have nothing to serve, and run() could return before the
        // block arrives.
        RunLoopSource keepAlive([] {});
        loop.addSource(keepAlive, RunLoop::kDefaultMode);
        // Signalled once the pointer is set and the source is in place; the test thread reads the
        // pointer after this.
        ready.signal();
        loop.run();
    });
    ready.wait();
    // Taken before join(), after which the thread object no longer reports the id.
    std::thread::id loopId = t.get_id();
    loopOnThread->performBlock([&] {
        ranOnLoop = std::this_thread::get_id() == loopId;
        // Called on the loop's own thread, it makes run() return, and so lets the join below end.
        RunLoop::current().stop();
    });
    t.join();
    EXPECT_TRUE(ranOnLoop);
}

TEST_F(RunLoopTest, MainQueueBlocksCountAsHandledSourcesOnTheMainLoop) {
    RunLoop &main = RunLoop::main();
    bool ran = false;
    Queue::global()->async([&] { Queue::main()->async([&] { ran = true; }); });
    setAutoAdvance(true);
    EXPECT_EQ(main.runInMode(RunLoop::kDefaultMode, 1h, true), Result::HandledSource);
    EXPECT_TRUE(ran);
    // The main loop never finishes for lack of sources: the main queue is one.
    EXPECT_EQ(main.runInMode(RunLoop::kDefaultMode, 1s, true), Result::TimedOut);
    // The main queue is not served in this mode, so the loop finishes instead of timing out.
    EXPECT_EQ(main.runInMode("private", 1s, true), Result::Finished);
}
