// One activity against its service: prelaunch, progress, crashes, completion and late answers.
#include "fixture.h"

#include <atomic>
#include <cerrno>
#include <cmath>

#include <Durnip/system_service.h>

namespace concordeld_tests {
namespace {

// Records what the activity reports to its delegate. Reports arrive on the activity's queue while
// the test thread polls, hence the lock around the values and the atomic counter.
struct ProgressSeen : CNDActivityDelegate {
    std::mutex mutex;
    std::vector<float> values;
    std::atomic<int> sent{0};
    void activityDidCompleteSending(CNDActivity &) override { ++sent; }
    void activityDidUpdateProgress(CNDActivity &, float progress) override {
        std::lock_guard lock(mutex);
        values.push_back(progress);
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return values.size();
    }
};

// Drives one activity directly, without a scheduler. The completion and interruption callbacks run
// apart from the test thread, so they only raise atomic counters that the tests poll.
class ActivityTest : public DaemonPartsTest {
protected:
    // Each call replaces queue_, which begin() and connected() use, so a test should make only one
    // activity. The label is fixed to "a", which the expected log line for NaN relies on.
    std::shared_ptr<CNDActivity> activity(const std::string &service) {
        queue_ = platform::Queue::serial("activity-test");
        auto made = CNDActivity::make({"a", service, std::nullopt, std::nullopt}, queue_);
        made->setDelegate(seen_);
        return made;
    }
    // Only queues the start and returns at once, so tests have to wait for a counter to change.
    // The block's copy of the pointer keeps the activity alive until then.
    void begin(const std::shared_ptr<CNDActivity> &target) {
        queue_->async([this, target] {
            target->beginSync(
                {},
                [this](bool success, const std::optional<platform::Error> &) { (success ? yes_ : no_)++; },
                [this](const platform::Error &) { ++interruptions_; });
        });
    }
    // Asks on the activity's own queue, so the answer falls between two of its blocks and not in
    // the middle of one.
    bool connected(const std::shared_ptr<CNDActivity> &target) {
        return queue_->syncResult([&] { return target->hasConnection(); });
    }
    platform::QueueRef queue_;
    std::shared_ptr<ProgressSeen> seen_ = std::make_shared<ProgressSeen>();
    std::atomic<int> yes_{0}, no_{0}, interruptions_{0};
};

TEST_F(ActivityTest, AFailedPrelaunchNeverAsksTheServiceAndEndsWithCode42AtTheThird) {
    describe("prelaunched", "test.sync.app", {{"durnipPrelaunchBundleIdentifier", "com.corvane.absent"}});
    auto service = serve("test.sync.app", R"({"default": {"steps": [{"reply": true}]}})");
    std::atomic<int> opened{0};
    auto scheduler = makeScheduler(
        [&](const std::string &bundle, std::function<void(std::optional<platform::Error>)> result) {
            EXPECT_EQ(bundle, "com.corvane.absent");
            ++opened;
            // Fails inside the call itself, so the scheduler gets the result before its opener has
            // returned.
            result(platform::Error(Durnip::kDRPErrorDomain, ENOENT));
        });
    ASSERT_TRUE(scheduler->scheduleActivitiesWithOptions({}));
    ASSERT_TRUE(waitForCompletion());
    EXPECT_EQ(opened, 3);
    // The scripted service would have replied with success, so zero begins shows that all three
    // attempts ended at the prelaunch.
    EXPECT_EQ(service->beginCount(), 0u);
    EXPECT_TRUE(recorder_->has("end prelaunched NO com.corvane.concordel:42"));
    EXPECT_EQ(logged("CNDActivity Preloading application with durnip - com.corvane.absent", 5), 3u);
}

TEST_F(ActivityTest, ProgressPassesOnButNaNIsDroppedWithOneLine) {
    serve("test.sync.p", R"({"default": {"steps": [{"progress": 0.25}, {"progress": "nan"}, {"progress": 0.5},
                                                     {"completeSending": true}]}})");
    auto target = activity("test.sync.p");
    begin(target);
    // completeSending is the last step of the script, so once it is seen the NaN step has been
    // passed too, and two values out of three progress steps is the final count.
    ASSERT_TRUE(waitFor([&] { return seen_->count() == 2 && seen_->sent == 1; }));
    EXPECT_EQ(seen_->values, (std::vector<float>{0.25f, 0.5f}));
    EXPECT_EQ(logged("a sent NaN progress", 3), 1u);
}

TEST_F(ActivityTest, ACrashCountsOneInterruptionAndTheNextBeginReusesTheConnection) {
    auto service = serve("test.sync.crash", R"({"default": {"steps": [{"reply": true}]}})");
    platform::xpc::InProcess::setFault("test.sync.crash", platform::xpc::InProcess::Fault::DropMidCall);
    auto target = activity("test.sync.crash");
    begin(target);
    ASSERT_TRUE(waitFor([&] { return interruptions_ == 1; }));
    EXPECT_EQ(target->interruptionCount(), 1u);
    // An interruption leaves the connection in place and goes to its own callback. The completion
    // is not called with either result, so the activity can be begun again.
    EXPECT_TRUE(connected(target));
    EXPECT_EQ(yes_ + no_, 0);

    platform::xpc::InProcess::setFault("test.sync.crash", platform::xpc::InProcess::Fault::None);
    begin(target);
    ASSERT_TRUE(waitFor([&] { return yes_ == 1; }));
    // The successful second run neither raises the interruption count nor resets it.
    EXPECT_EQ(target->interruptionCount(), 1u);
}

TEST_F(ActivityTest, TheCompletionRunsOnceBeforeTheConnectionIsClosedAndASecondAnswerIsIgnored) {
    serve("test.sync.twice", R"({"default": {"steps": [{"reply": true, "twice": true}]}})");
    auto target = activity("test.sync.twice");
    std::atomic<bool> connectedAtCompletion{false};
    queue_->async([&, target] {
        target->beginSync(
            {},
            [&, target](bool success, const std::optional<platform::Error> &) {
                // Sampled inside the completion, because the connection is closed soon afterwards
                // and a later look from the test thread would miss it.
                connectedAtCompletion = target->hasConnection();
                (success ? yes_ : no_)++;
            },
            [&](const platform::Error &) { ++interruptions_; });
    });
    ASSERT_TRUE(waitFor([&] { return yes_ == 1 && !connected(target); }));
    EXPECT_TRUE(connectedAtCompletion);
    // Gives the second reply time to arrive. Without this, the count below could be checked too
    // early and pass even if a repeated answer were counted.
    testing_support::DeviceEnvironment::runUntilIdle();
    EXPECT_EQ(yes_ + no_, 1);
    EXPECT_EQ(interruptions_, 0);
    // The next begin opens a new connection.
    begin(target);
    ASSERT_TRUE(waitFor([&] { return yes_ == 2; }));
}

} // namespace
} // namespace concordeld_tests
