// The activity counter: show/hide order, the burst-end notice, the missing-delegate warning and
// concurrent starts and ends.
#include <PlumoraData/constants.h>
#include <PlumoraData/network_activity.h>
#include <PlumoraData/testing/environment_test.h>

#include <testing/log_capture.h>

#include <dispatch/queue.h>
#include <foundation/notification_center.h>
#include <foundation/user_defaults.h>

#include <thread>

namespace {

// Drives the shared activity counter through starts and ends and checks which calls and notices
// follow, and in what order. The delegate and an observer of the burst-end notification write into
// the same vector, so one list shows how show, hide and burst-end interleave. They arrive through
// the platform queue, so a test drains the queue before comparing. The counter outlives a fixture,
// so SetUp resets it, and TearDown detaches the delegate, whose raw pointer leads into the
// fixture.
struct RecordingDelegate : PLRNetworkActivityDelegate {
    std::vector<std::string> *calls;
    explicit RecordingDelegate(std::vector<std::string> *c) : calls(c) {}
    void showNetworkActivityIndicator() override { calls->push_back("show"); }
    void hideNetworkActivityIndicator() override { calls->push_back("hide"); }
};

class NetworkActivityTest : public plr_test::EnvironmentTest {
protected:
    // The first run clears work left in the queue, the second whatever the reset itself queued.
    // The observer is added last, so none of that reaches calls_.
    void SetUp() override {
        platform::Queue::runUntilIdle();
        PLRNetworkActivityIndicator::sharedManager().setActivityCounter(0);
        platform::Queue::runUntilIdle();
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            PLRNetworkActivityBurstDidEnd, nullptr,
            [this](const platform::Notification &) { calls_.push_back("burst-end"); });
    }
    void TearDown() override {
        PLRNetworkActivityIndicator::setDelegate(nullptr);
        // The observer's callback captures this, so it must be gone before the fixture is
        // destroyed.
        token_.remove();
    }
    // Runs the queue first, then empties the list, so each call returns only what was recorded
    // since the previous one.
    std::vector<std::string> drain() {
        platform::Queue::runUntilIdle();
        auto out = calls_;
        calls_.clear();
        return out;
    }
    std::vector<std::string> calls_;
    platform::ObserverToken token_;
};

// Runs first in this binary so that the first start sees no delegate.
TEST_F(NetworkActivityTest, AWarningOnceWithoutDelegateAndTheNoticeStillPosted) {
    platform::UserDefaults::standard().setInteger(PLRLogLevelKey, 2);
    testing_support::LogCapture capture;
    // Two complete bursts: each return to zero posts its own notice, but the warning is logged
    // just once.
    PLRNetworkActivityIndicator::startActivity();
    PLRNetworkActivityIndicator::endActivity();
    PLRNetworkActivityIndicator::startActivity();
    PLRNetworkActivityIndicator::endActivity();
    platform::UserDefaults::standard().removeObject(PLRLogLevelKey);
    EXPECT_EQ(capture.count("No PLRNetworkActivityDelegate set"), 1u); // each test runs in its own process
    EXPECT_EQ(drain(), (std::vector<std::string>{"burst-end", "burst-end"}));
}

TEST_F(NetworkActivityTest, ShowHideSequences) {
    // The test keeps no reference of its own; the calls recorded below depend on the indicator
    // owning the delegate.
    PLRNetworkActivityIndicator::setDelegate(std::make_shared<RecordingDelegate>(&calls_));
    PLRNetworkActivityIndicator::startActivity();
    PLRNetworkActivityIndicator::startActivity();
    EXPECT_TRUE(PLRNetworkActivityIndicator::isActive());
    PLRNetworkActivityIndicator::endActivity();
    PLRNetworkActivityIndicator::endActivity();
    // The count goes 1, 2, 1, 0. Each change reports, not only the first start and last end: above
    // zero it gives a show, otherwise a hide followed by burst-end.
    EXPECT_EQ(drain(), (std::vector<std::string>{"show", "show", "show", "hide", "burst-end"}));

    PLRNetworkActivityIndicator::endActivity(); // no start: not clamped
    EXPECT_EQ(PLRNetworkActivityIndicator::sharedManager().activityCounter(), -1);
    EXPECT_FALSE(PLRNetworkActivityIndicator::isActive());
    PLRNetworkActivityIndicator::startActivity();
    EXPECT_EQ(PLRNetworkActivityIndicator::sharedManager().activityCounter(), 0);
    // The count went to -1 and then 0. Neither is above zero, so even the start yields a hide and
    // a notice.
    EXPECT_EQ(drain(), (std::vector<std::string>{"hide", "burst-end", "hide", "burst-end"}));
}

TEST_F(NetworkActivityTest, ConcurrentStartsAndEndsBalance) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 10000; ++i) {
                PLRNetworkActivityIndicator::startActivity();
                PLRNetworkActivityIndicator::endActivity();
            }
        });
    for (auto &t : threads)
        t.join();
    // Each of the 160000 starts has its end, so a lost update would leave a value other than zero.
    // The threads are joined first, so the reading is final.
    EXPECT_EQ(PLRNetworkActivityIndicator::sharedManager().activityCounter(), 0);
    EXPECT_FALSE(PLRNetworkActivityIndicator::isActive());
    // Runs the queued callbacks while the fixture still exists. The result is not compared, since
    // its order depends on thread scheduling.
    drain();
}

} // namespace
