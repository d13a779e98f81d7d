// Sources: timers (one-shot, repeating, cancel, leeway), coalescing data, suspend/resume, signals,
// memory pressure, deletion of an open file, descriptor readiness.
#include <dispatch/queue.h>
#include <dispatch/semaphore.h>
#include <dispatch/source.h>
#include <testing/virtual_clock.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using platform::Clock;
using platform::Queue;
using platform::QueueRef;
using platform::Semaphore;

namespace {

// Records each delivery's data and time on a serial queue.
struct Recorder {
    // Guards the list between handlers on queue threads and snapshot() on the test thread.
    std::mutex mutex;
    std::vector<std::pair<uint64_t, platform::Duration>> deliveries;
    // Delivery times are measured from here, so a recorder has to be made after the virtual clock
    // is in place and before its timer is set.
    platform::MonotonicTime start = Clock::monotonic();
    // Signalled after the entry is stored, so whoever wakes finds it in the snapshot.
    Semaphore delivered;

    // The handler keeps plain references to the recorder and the source, so both must outlive the
    // last delivery.
    platform::Block handlerFor(platform::Source &source) {
        return [this, &source] {
            {
                // The inner scope ends before the signal, so a woken waiter does not run into a
                // lock that is still held.
                std::lock_guard lock(mutex);
                deliveries.emplace_back(source.data(), Clock::monotonic() - start);
            }
            delivered.signal();
        };
    }
    std::vector<std::pair<uint64_t, platform::Duration>> snapshot() {
        std::lock_guard lock(mutex);
        return deliveries;
    }
};

using Deliveries = std::vector<std::pair<uint64_t, platform::Duration>>;

} // namespace

class TimerSourceTest : public testing_support::VirtualClockFixture {};

TEST_F(TimerSourceTest, OneShotAndRepeatingFireOnScheduleUntilCancelled) {
    QueueRef q = Queue::serial("timers");
    Recorder once, every;
    auto oneShot = platform::TimerSource::make(q);
    oneShot->setEventHandler(once.handlerFor(*oneShot));
    oneShot->setTimer(3s);
    oneShot->resume();
    auto repeating = platform::TimerSource::make(q);
    repeating->setEventHandler(every.handlerFor(*repeating));
    // Starts at 1s and repeats every 2s, which puts fires at 1s, 3s and 5s within the 6s advance.
    // The next would be at 7s, after the cancel.
    repeating->setTimer(1s, 2s, 100ms);
    repeating->resume();

    advance(6s);
    EXPECT_EQ(once.snapshot(), (Deliveries{{1, 3s}}));
    EXPECT_EQ(every.snapshot(), (Deliveries{{1, 1s}, {1, 3s}, {1, 5s}}));

    Semaphore cancelled;
    repeating->setCancelHandler([&] { cancelled.signal(); });
    repeating->cancel();
    advance(10s);
    // A zero wait merely polls, so the cancel handler must have run by the time advance()
    // returned.
    EXPECT_TRUE(cancelled.wait(0s));
    EXPECT_EQ(every.snapshot().size(), 3u);
    // Neither the spent one-shot nor the cancelled timer may leave a deadline behind in the clock.
    EXPECT_EQ(Clock::pendingDeadlines(), 0u);
}

TEST_F(TimerSourceTest, LeewayNeverFiresEarlyAndSuspendedFiresCoalesce) {
    QueueRef q = Queue::serial("leeway");
    Recorder r;
    auto timer = platform::TimerSource::make(q);
    timer->setEventHandler(r.handlerFor(*timer));
    timer->setTimer(10s, 10s, 5s);
    // Due at 10s, 20s and 30s, they become a single delivery with data 3, stamped 35s, the time of
    // the resume.
    advance(35s); // created suspended: three fires wait
    EXPECT_TRUE(r.snapshot().empty());
    timer->resume();
    // The delivery goes through the queue, so it is given time to run before the snapshot.
    Clock::settle();
    EXPECT_EQ(r.snapshot(), (Deliveries{{3, 35s}}));
    // Reaches 40s, when the fourth fire is due. Leeway may delay a fire, here up to 45s, but must
    // not bring it forward.
    advance(5s);
    ASSERT_EQ(r.snapshot().size(), 2u);
    EXPECT_GE(r.snapshot()[1].second, 40s);
    EXPECT_LE(r.snapshot()[1].second, 45s);
    timer->cancel();
}

TEST(DataSource, MergesWhileBusyAndDeliversEverythingOnce) {
    struct Case {
        platform::DataSource::Kind kind;
        std::vector<uint64_t> values;
        uint64_t merged;
    };
    // Add gives 1+2+3+4 = 10, Or gives 1|2|8|2 = 11 with the repeated 2 changing nothing, and
    // Replace keeps the last value, 6, not the largest.
    const Case cases[] = {
        {platform::DataSource::Kind::Add, {1, 2, 3, 4}, 10},
        {platform::DataSource::Kind::Or, {1, 2, 8, 2}, 11},
        {platform::DataSource::Kind::Replace, {5, 7, 6}, 6},
    };
    for (const auto &c : cases) {
        QueueRef q = Queue::serial("data");
        auto source = platform::DataSource::make(c.kind, q);
        Recorder r;
        source->setEventHandler(r.handlerFor(*source));
        // The source starts out suspended, so it is resumed once before suspend() holds it back
        // again.
        source->resume();
        source->suspend(); // merge everything before the first delivery
        for (uint64_t v : c.values)
            source->merge(v);
        source->resume();
        ASSERT_TRUE(r.delivered.wait(1h));
        // Lets a second delivery, if one was queued, run before the size is checked. Without it a
        // split merge could go unnoticed.
        q->sync([] {});
        ASSERT_EQ(r.snapshot().size(), 1u);
        EXPECT_EQ(r.snapshot()[0].first, c.merged);
        source->cancel();
    }
}

TEST(SignalSource, CountsSignalsAndKeepsTheProcessAlive) {
    auto source = platform::SignalSource::make(SIGUSR2, Queue::serial("signals"));
    Recorder r;
    source->setEventHandler(r.handlerFor(*source));
    // Must come before raise(), as the source takes over the signal when it is resumed.
    source->resume();
    ASSERT_EQ(::raise(SIGUSR2), 0); // default action would end the process
    ASSERT_TRUE(r.delivered.wait(1h));
    EXPECT_GE(r.snapshot()[0].first, 1u);
    source->cancel();
}

TEST(MemoryPressureSource, FiresOnlyForLevelsInItsMask) {
    QueueRef q = Queue::serial("pressure");
    auto critical = platform::MemoryPressureSource::make(platform::MemoryPressureSource::Critical, q);
    auto any = platform::MemoryPressureSource::make(
        platform::MemoryPressureSource::Warning | platform::MemoryPressureSource::Critical, q);
    Recorder rc, ra;
    critical->setEventHandler(rc.handlerFor(*critical));
    any->setEventHandler(ra.handlerFor(*any));
    critical->resume();
    any->resume();
    platform::MemoryPressureSource::fire(platform::MemoryPressureSource::Warning);
    ASSERT_TRUE(ra.delivered.wait(1h));
    // Both sources deliver on q, so a wrong delivery to the critical one would have run by now.
    // Without this the empty check could pass too early.
    q->sync([] {});
    EXPECT_TRUE(rc.snapshot().empty());
    EXPECT_EQ(ra.snapshot()[0].first, platform::MemoryPressureSource::Warning);
}

TEST(FileDeletedSource, FiresWhenTheOpenFileIsUnlinked) {
    // A writable array, since mkstemp replaces the X characters in place; unlink needs the
    // resulting name.
    char path[] = "/tmp/dispatch-deleted-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    auto made = platform::FileDeletedSource::make(fd, Queue::serial("vnode"));
    ASSERT_TRUE(made.ok());
    auto source = made.value();
    Recorder r;
    source->setEventHandler(r.handlerFor(*source));
    source->resume();
    ASSERT_EQ(::fchmod(fd, 0600), 0); // an attribute change that is not a deletion
    // Removes the name while the descriptor stays open, which is the case the source watches for.
    ASSERT_EQ(::unlink(path), 0);
    ASSERT_TRUE(r.delivered.wait(1h));
    // Exactly one delivery: the mode change before the unlink must not have caused one.
    EXPECT_EQ(r.snapshot().size(), 1u);
    EXPECT_EQ(r.snapshot()[0].first, 1u);
    source->cancel();
    ::close(fd);
}

TEST(DescriptorSource, ReportsReadableBytesUntilDrainedAndRejectsABadDescriptor) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    QueueRef q = Queue::serial("reader");
    auto made = platform::DescriptorSource::make(fds[0], platform::DescriptorSource::Direction::Read, q);
    ASSERT_TRUE(made.ok());
    auto source = made.value();
    std::string got;
    Semaphore haveAll;
    source->setEventHandler([&] {
        // Sized by the readable bytes the source reports, so the read asks for no more than is
        // there and does not block on the empty pipe.
        std::string chunk(source->data(), '\0');
        ssize_t n = ::read(fds[0], chunk.data(), chunk.size());
        // A failed read returns -1, which is raised to 0 so that nothing is appended and the cast
        // cannot produce a huge length.
        got.append(chunk.data(), static_cast<size_t>(std::max<ssize_t>(n, 0)));
        // The two writes may arrive in one delivery or in two, so the handler collects until all
        // 10 bytes are in.
        if (got.size() == 10)
            haveAll.signal();
    });
    source->resume();
    ASSERT_EQ(::write(fds[1], "hello", 5), 5);
    ASSERT_EQ(::write(fds[1], "world", 5), 5);
    ASSERT_TRUE(haveAll.wait(1h));
    EXPECT_EQ(got, "helloworld");
    // Cancelled before the descriptors are closed, so the source does not go on watching a closed
    // number.
    source->cancel();
    ::close(fds[0]);
    ::close(fds[1]);

    // A bad descriptor is reported by make() itself, before there is a source to resume.
    EXPECT_FALSE(platform::DescriptorSource::make(-1, platform::DescriptorSource::Direction::Read, q).ok());
}
