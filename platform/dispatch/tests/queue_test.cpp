// Queues: inline sync, FIFO and exclusion on serial queues, current-queue answers, the main queue's
// pumps and main-loop thread, and asyncAfter on virtual time.
#include <dispatch/group.h>
#include <dispatch/queue.h>
#include <dispatch/semaphore.h>
#include <testing/virtual_clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::Clock;
using platform::Queue;
using platform::QueueRef;
using platform::Semaphore;

// Checks order and exclusion by letting blocks write to shared vectors and flags, mostly without
// locks, since the queue itself must keep the blocks apart. An empty sync on a serial queue serves
// as a barrier: once it returns, the blocks queued before it have run. Semaphores hold a queue
// busy at a known moment, so that the outcome does not hang on thread timing. The main-queue tests
// pump from the test thread, except the one that lends the main role to a loop thread, and timed
// tests use a virtual clock.
TEST(Queue, SyncRunsInlineOnOwnQueueAndOnQueuesItTargets) {
    QueueRef outer = Queue::serial("outer");
    QueueRef inner = Queue::serial("inner", outer);
    std::vector<std::string> trace;
    inner->sync([&] {
        trace.push_back("inner");
        // Has to run inline: waiting for a turn would deadlock, because the block that waits is
        // the one holding the queue.
        inner->sync([&] { trace.push_back("inner again"); }); // own queue
        outer->sync([&] { trace.push_back("outer"); });       // a queue it targets
        EXPECT_TRUE(inner->isCurrent());
        EXPECT_TRUE(outer->isCurrent());
        EXPECT_TRUE(Queue::global()->isCurrent());
        // isCurrent() holds for the queue and those it targets, while current() names the
        // innermost one alone.
        EXPECT_EQ(Queue::current(), inner);
    });
    EXPECT_EQ(trace, (std::vector<std::string>{"inner", "inner again", "outer"}));
    EXPECT_FALSE(inner->isCurrent());
    EXPECT_EQ(Queue::current(), nullptr);
}

TEST(Queue, SyncFromAnotherThreadWaitsForEarlierBlocks) {
    QueueRef q = Queue::serial("q");
    std::vector<int> order;
    for (int i = 0; i < 100; ++i)
        q->async([&, i] { order.push_back(i); });
    // Reads the size on the queue, behind the 100 blocks queued above. A sync that overtook any of
    // them would see a smaller number.
    int seen = q->syncResult([&] { return static_cast<int>(order.size()); });
    EXPECT_EQ(seen, 100);
}

TEST(Queue, SerialQueueIsFifoAndExclusiveUnderManyProducers) {
    QueueRef q = Queue::serial("fifo");
    constexpr int kProducers = 8, kEach = 2000;
    // One list per producer, because FIFO fixes the order of blocks from one thread but not how
    // the eight threads interleave.
    std::vector<std::vector<int>> seen(kProducers);
    std::atomic<int> inside{0};
    bool overlapped = false;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i)
                q->async([&, p, i] {
                    // A previous count other than 0 means that two blocks of the serial queue
                    // overlapped.
                    if (inside.fetch_add(1) != 0)
                        overlapped = true;
                    seen[p].push_back(i);
                    inside.fetch_sub(1);
                });
        });
    // Joined before the barrier below: a producer still running could queue blocks behind it, and
    // the lists would be read too early.
    for (auto &t : producers)
        t.join();
    q->sync([] {});
    EXPECT_FALSE(overlapped);
    for (int p = 0; p < kProducers; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<size_t>(kEach));
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(seen[p][i], i) << "producer " << p;
    }
}

TEST(Queue, SyncOntoAnIdleSerialQueueRunsHereAndHoldsTheQueue) {
    QueueRef q = Queue::serial("idle");
    std::vector<int> order;
    std::thread::id ranOn;
    std::thread producer;
    q->sync([&] {
        ranOn = std::this_thread::get_id();
        EXPECT_TRUE(q->isCurrent());
        EXPECT_EQ(Queue::current(), q);
        // Unlike sync, async from the queue's own block does not run inline, so 2 lands after the
        // 1 pushed further down.
        q->async([&] { order.push_back(2); });
        Semaphore queued;
        producer = std::thread([&] {
            q->async([&] { order.push_back(3); });
            queued.signal();
        });
        queued.wait(); // both blocks are queued while this one still holds the queue
        order.push_back(1);
    });
    producer.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_FALSE(q->isCurrent());
    // Queued behind 2 and 3, so it also waits for them before the vector is compared.
    q->sync([&] { order.push_back(4); });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(Queue, SyncOntoAQueueWithASerialTargetWaitsForTheTargetsBlocks) {
    QueueRef target = Queue::serial("target");
    QueueRef q = Queue::serial("on target", target);
    std::atomic<bool> targetBusy{false};
    Semaphore started, release;
    target->async([&] {
        targetBusy = true;
        started.signal();
        release.wait();
        targetBusy = false;
    });
    // Makes sure that the target's block is running and has set the flag before q is tried.
    started.wait();
    // Released from another thread because this one is about to wait in sync. Whichever comes
    // first, the flag is cleared before the target's block ends.
    std::thread releaser([&] { release.signal(); });
    // Starts as true so that a block that never ran fails the test too.
    bool sawTargetBusy = true;
    q->sync([&] { sawTargetBusy = targetBusy; });
    releaser.join();
    EXPECT_FALSE(sawTargetBusy);
}

TEST(Queue, TurnHoldsTheQueueAndEverySerialQueueUnderIt) {
    QueueRef target = Queue::serial("target");
    QueueRef q = Queue::serial("on target", target);
    std::vector<std::string> order;
    {
        Queue::Turn turn = q->takeTurnIfIdle();
        ASSERT_TRUE(turn);
        EXPECT_TRUE(q->isCurrent());
        EXPECT_TRUE(target->isCurrent());
        // A separate thread is needed, since this one holds the turn and counts as running on both
        // queues.
        std::thread other([&] {
            EXPECT_FALSE(target->takeTurnIfIdle());
            EXPECT_FALSE(q->takeTurnIfIdle());
            target->async([&] { order.push_back("target"); });
            q->async([&] { order.push_back("q"); });
        });
        other.join(); // both blocks wait for the turn
        order.push_back("turn");
        // The turn passes to the new object without letting the queues go. They are released when
        // it is destroyed at the closing brace, so "turn" comes first in the order.
        Queue::Turn moved = std::move(turn);
        EXPECT_FALSE(turn);
        EXPECT_TRUE(moved);
    }
    EXPECT_FALSE(q->isCurrent());
    // Both queues are drained before the vector is read, as the two blocks may still be running
    // when the scope ends.
    q->sync([] {});
    target->sync([] {});
    EXPECT_EQ(order, (std::vector<std::string>{"turn", "target", "q"}));
}

TEST(Queue, TurnIsRefusedWhileAnyQueueUnderItIsBusyOrOffTheWorkers) {
    QueueRef target = Queue::serial("busy target");
    QueueRef q = Queue::serial("on busy target", target);
    Semaphore started, release;
    target->async([&] {
        started.signal();
        release.wait();
    });
    started.wait();
    EXPECT_FALSE(q->takeTurnIfIdle());
    release.signal();
    // Refused above, the queue itself was let go again: its blocks still run.
    bool ran = false;
    q->async([&] { ran = true; });
    q->sync([] {});
    EXPECT_TRUE(ran);
    // These three are refused even when idle: a queue that ends on the main queue, a concurrent
    // queue and the global queue.
    EXPECT_FALSE(Queue::serial("on main", Queue::main())->takeTurnIfIdle());
    EXPECT_FALSE(Queue::concurrent("concurrent")->takeTurnIfIdle());
    EXPECT_FALSE(Queue::global()->takeTurnIfIdle());
}

TEST(Queue, ConcurrentQueueRunsBlocksAtOnce) {
    QueueRef q = Queue::concurrent("wide");
    Semaphore first, second;
    bool ok = false;
    platform::Group group;
    // Each block needs the other in order to go on. Run one after the other, the first would sit
    // out its wait and leave ok false.
    group.async(q, [&] {
        first.signal();
        ok = second.wait(1h); // only the other block can signal this
    });
    group.async(q, [&] {
        first.wait();
        second.signal();
    });
    EXPECT_TRUE(group.wait(1h));
    EXPECT_TRUE(ok);
}

TEST(MainQueue, PumpsRunBlocksInOrderOnTheCallingThread) {
    std::vector<int> order;
    EXPECT_FALSE(Queue::runOne());
    Queue::main()->async([&] {
        order.push_back(1);
        EXPECT_TRUE(Queue::main()->isCurrent());
        // Queued from inside a running block, it goes to the tail behind 2, which gives 1, 2, 3.
        Queue::main()->async([&] { order.push_back(3); });
    });
    Queue::main()->async([&] { order.push_back(2); });
    EXPECT_TRUE(Queue::isMainThread());
    EXPECT_TRUE(Queue::runOne());
    EXPECT_EQ(order, std::vector<int>{1});
    // The count is of blocks run by this call: 2 and 3, as runOne() already took the first.
    EXPECT_EQ(Queue::runUntilIdle(), 2u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainQueue, RunUntilWaitsForWorkFromOtherQueuesAndTimesOut) {
    testing_support::VirtualClockScope clock;
    bool done = false;
    // The hop through a worker makes the main block arrive from another thread, possibly while
    // runUntil is already waiting.
    Queue::global()->async([&] { Queue::main()->async([&] { done = true; }); });
    EXPECT_TRUE(Queue::runUntil([&] { return done; }, 1h));

    // Turned on for the timeout alone. The predicate never holds, so the clock must move by
    // exactly the 30s limit.
    Clock::setAutoAdvance(true);
    const auto start = Clock::monotonic();
    EXPECT_FALSE(Queue::runUntil([] { return false; }, 30s));
    EXPECT_EQ(Clock::monotonic() - start, 30s);
}

TEST(MainQueue, MainLoopThreadServesTheQueueWhileTheTestBlocks) {
    // The main-thread role moves to the new thread, so the test thread may block without pumping
    // until stopMainLoopThread() hands the role back.
    Queue::startMainLoopThread();
    EXPECT_FALSE(Queue::isMainThread());
    bool onMain = false;
    Queue::performOnMainAndWait([&] { onMain = Queue::isMainThread(); });
    EXPECT_TRUE(onMain);
    Semaphore done;
    Queue::main()->async([&] { done.signal(); });
    EXPECT_TRUE(done.wait(1h));
    Queue::stopMainLoopThread();
    EXPECT_TRUE(Queue::isMainThread());
}

TEST(Queue, AsyncAfterRunsAtTheVirtualDeadline) {
    testing_support::VirtualClockScope clock;
    QueueRef q = Queue::serial("later");
    const auto start = Clock::monotonic();
    std::vector<std::pair<int, platform::Duration>> ran;
    std::mutex mutex;
    auto record = [&](int n) {
        // n is copied because the parameter is gone by the time the block fires; the test's locals
        // are captured by reference.
        return [&, n] {
            std::lock_guard lock(mutex);
            ran.emplace_back(n, Clock::monotonic() - start);
        };
    };
    q->asyncAfter(2s, record(2));
    q->asyncAfter(1s, [&, record] {
        record(1)();
        q->asyncAfter(500ms, record(15)); // scheduled from a fired block: still on time
    });
    // Stops at 1.4s, between the first block at 1s and the one it schedules for 1.5s.
    Clock::advance(1s + 400ms);
    EXPECT_EQ(ran.size(), 1u);
    // One leap over two deadlines must still run them at their own times and in order of deadline:
    // 1.5s, then 2s, though the 2s block was scheduled first.
    Clock::advance(10s);
    std::vector<std::pair<int, platform::Duration>> expected = {{1, 1s}, {15, 1500ms}, {2, 2s}};
    EXPECT_EQ(ran, expected);
}
