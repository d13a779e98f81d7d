// Activities on the virtual clock: due time, power and screen criteria, defer, run once, persistence.
#include "device_root.h"

#include <xpc/activity.h>

#include <foundation/clock.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace platform;
using namespace platform::xpc;

namespace {

// Runs each test with no activities registered and on a virtual clock, so due times are reached by
// Clock::advance instead of by waiting. Handlers run on one serial queue and count their check-ins
// and runs under mutex_. A test registers through add, moves the clock or changes a condition,
// then reads the count with runs or runsAfter.
class ActivityTest : public xpctest::DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        Activities::reset();
        Clock::useVirtual(Date{800000000});
    }
    void TearDown() override {
        // Registrations go while the clock is still virtual, so none made at virtual times is left
        // when real time returns.
        Activities::reset();
        Clock::useReal();
        DeviceRootTest::TearDown();
    }
    // Registers `name`; each run is recorded and answered by `onRun` (default: nothing, i.e. done).
    void add(const std::string &name, std::optional<Value> criteria,
             std::function<void(const ActivityRef &)> onRun = nullptr) {
        // The same handler serves the check-in and the later runs, told apart by state(). A
        // check-in returns early, so it is never counted as a run and never reaches onRun.
        Activities::registerActivity(name, std::move(criteria), queue_,
                                     [this, onRun](const ActivityRef &activity) {
                                         if (activity->state() == ActivityState::CheckIn) {
                                             std::lock_guard lock(mutex_);
                                             ++checkIns_;
                                             changed_.notify_all();
                                             return;
                                         }
                                         // onRun comes before the count and outside mutex_: once a
                                         // test sees runs_ grow, whatever onRun wrote is finished
                                         // and visible to it.
                                         if (onRun)
                                             onRun(activity);
                                         std::lock_guard lock(mutex_);
                                         ++runs_;
                                         changed_.notify_all();
                                     });
        // Each call expects one more check-in in total, so a second add waits for two, even when
        // it registers the same name again.
        int expected = ++registered_;
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return checkIns_ >= expected; });
        // The lock must be dropped before the drain below, because a handler block on queue_ may
        // need mutex_ to finish.
        lock.unlock();
        // The schedule starts in the same block, right after the check-in call.
        Queue::serial("activity-drain", queue_)->sync([] {});
    }
    int runs() {
        std::lock_guard lock(mutex_);
        return runs_;
    }
    // Waits (a safety net of ten real seconds, normally no wait at all) for the n-th run to finish,
    // then for the scheduler to have taken its outcome.
    int runsAfter(int n) {
        // Waits for at least n but returns the true count, so a run too many still fails an
        // equality check.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return runs_ >= n; });
        lock.unlock();
        Queue::serial("activity-drain", queue_)->sync([] {});
        return runs();
    }
    // An interval of 24 hours with a grace period of 1 hour makes the activity due after 23 hours,
    // the figure the tests count from.
    static Value daily(bool repeating = true) {
        return Value::dictionary({{XPC_ACTIVITY_INTERVAL, XPC_ACTIVITY_INTERVAL_1_DAY},
                                  {XPC_ACTIVITY_GRACE_PERIOD, XPC_ACTIVITY_INTERVAL_1_HOUR},
                                  {XPC_ACTIVITY_REPEATING, repeating}});
    }
    static Value with(Value criteria, const char *key, Value v) {
        criteria.set(key, std::move(v));
        return criteria;
    }

    QueueRef queue_ = Queue::serial("activity");
    // The handler changes checkIns_ and runs_ under this lock, then signals changed_. registered_
    // is touched by the test's own thread alone.
    std::mutex mutex_;
    std::condition_variable changed_;
    int registered_ = 0;
    int checkIns_ = 0;
    int runs_ = 0;
};

} // namespace

TEST_F(ActivityTest, RunsAtIntervalMinusGraceAndRepeats) {
    add("test.daily", daily());
    EXPECT_EQ(checkIns_, 1);
    // Stops at 22 h 59 min, one minute before the activity is due; the 120 seconds that follow end
    // one minute past it.
    Clock::advance(seconds(23 * 3600 - 60));
    EXPECT_EQ(runs(), 0);
    Clock::advance(seconds(120));
    EXPECT_EQ(runsAfter(1), 1);
    Clock::advance(seconds(23 * 3600));
    EXPECT_EQ(runsAfter(2), 2);
    auto regs = Activities::registrations();
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0].name, "test.daily");
    ASSERT_TRUE(regs[0].due && regs[0].lastRun);
    EXPECT_DOUBLE_EQ(regs[0].due->secondsSince(*regs[0].lastRun), 23 * 3600);
}

TEST_F(ActivityTest, PowerAndScreenCriteriaHoldARunBack) {
    add("test.power", with(daily(), XPC_ACTIVITY_ALLOW_BATTERY, false));
    add("test.screen", with(daily(), XPC_ACTIVITY_REQUIRE_SCREEN_SLEEP, true));
    Activities::setOnBattery(true);
    // An hour past the due time of both activities, so only their criteria hold them back.
    Clock::advance(seconds(24 * 3600));
    EXPECT_EQ(runs(), 0); // on battery, screen awake
    // Mains power releases test.power without any clock movement, while test.screen still waits
    // for the screen to sleep.
    Activities::setOnBattery(false);
    EXPECT_EQ(runsAfter(1), 1);
    Activities::setScreenAsleep(true);
    EXPECT_EQ(runsAfter(2), 2);
}

TEST_F(ActivityTest, DeferComesBackFifteenMinutesLaterAndOneShotRunsOnce) {
    bool deferred = false;
    bool accepted = false;
    add("test.defer", daily(false), [&](const ActivityRef &activity) {
        // Only the first run defers. It still counts as a run, so the one that comes back is the
        // second.
        if (!deferred) {
            deferred = true;
            accepted = activity->setState(ActivityState::Defer);
        }
    });
    Clock::advance(seconds(23 * 3600));
    EXPECT_EQ(runsAfter(1), 1);
    EXPECT_TRUE(accepted);
    Clock::advance(seconds(14 * 60));
    EXPECT_EQ(runs(), 1);
    // 14 minutes plus these 60 seconds make exactly the 15 minutes of a deferral.
    Clock::advance(seconds(60));
    EXPECT_EQ(runsAfter(2), 2);
    Clock::advance(seconds(7 * 24 * 3600));
    EXPECT_EQ(runs(), 2); // not repeating
    EXPECT_FALSE(Activities::fire("test.defer"));
}

TEST_F(ActivityTest, LastRunPersistsAcrossRegistrations) {
    add("test.persist", daily());
    Clock::advance(seconds(23 * 3600));
    ASSERT_EQ(runsAfter(1), 1);
    // Copied out now, because the reset below clears the registrations.
    Date lastRun = *Activities::registrations()[0].lastRun;
    EXPECT_TRUE(std::filesystem::exists(root_ / "var/db/xpc/activities.plist"));
    Activities::reset(); // as if the program started again
    Clock::advance(seconds(3600));
    add("test.persist", daily());
    auto regs = Activities::registrations();
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0].lastRun, lastRun);
    // Registered again one hour after the run, the activity is due 23 hours after that run, so 22
    // hours from now rather than a fresh 23.
    EXPECT_DOUBLE_EQ(regs[0].due->secondsSince(lastRun), 23 * 3600);
}

TEST_F(ActivityTest, CheckInFormTakesConfiguredCriteriaAndReRegistrationReplaces) {
    Activities::setConfiguredCriteria("test.checkin", daily());
    add("test.checkin", std::nullopt);
    auto regs = Activities::registrations();
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0].criteria, daily());
    // fire starts a run with the clock still at registration time, long before the activity is
    // due.
    EXPECT_TRUE(Activities::fire("test.checkin"));
    EXPECT_EQ(runsAfter(1), 1);
    add("test.checkin", with(daily(), XPC_ACTIVITY_INTERVAL, XPC_ACTIVITY_INTERVAL_7_DAYS));
    EXPECT_EQ(Activities::registrations().size(), 1u);
    Activities::unregisterActivity("test.checkin");
    EXPECT_TRUE(Activities::registrations().empty());
}
