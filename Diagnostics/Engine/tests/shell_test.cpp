// The application shell in the test's process: the launch, the backgrounding rules, the session
// start from the opening URL and the exit.
#include "fixture.h"

#include <VKRAppDelegate.h>
#include <VKRStubTest.h>

#include <Panelry/testing.h>

#include <dispatch/queue.h>
#include <dispatch/run_loop.h>

#include <net/reachability.h>

namespace engine_test {
namespace {

// Runs a real delegate inside the shared application object. That object outlives a single test,
// so what a launch starts has to be ended in TearDown.
class ShellTest : public EngineTest {
protected:
    std::shared_ptr<VKRAppDelegate> app_ = std::make_shared<VKRAppDelegate>();
    Panelry::Application &ui_ = Panelry::Application::shared();

    // A stale session identifier is stored before the launch, so a test that finds none afterwards
    // has shown that the launch removed it.
    void launch(platform::Value::Dictionary options = {}) {
        ASSERT_TRUE(
            platform::preferences::setValue(kVKRCurrentSessionIDKey, Value("stale"), kVKRDefaultsDomain)
                .ok());
        ASSERT_TRUE(ui_.launch(app_, options));
    }
    void TearDown() override {
        // The pointer is empty in the test that releases the delegate, and a delegate without a
        // coordinator was not launched, so neither needs terminating.
        if (app_ && app_->coordinator())
            ui_.terminate();
        EngineTest::TearDown();
    }
    std::optional<Value> storedSession() {
        platform::preferences::synchronize(kVKRDefaultsDomain);
        return platform::preferences::copyValue(kVKRCurrentSessionIDKey, kVKRDefaultsDomain);
    }
    // Runs the blocks that are ready now and stops when there are none. It does not wait for
    // delayed ones: the exit test still sees no exit after a pump.
    void pump() {
        while (platform::Queue::runOne()) {
        }
    }
};

TEST_F(ShellTest, ALaunchWithoutAURLCarriesNoSessionAndLeavingEndsTheProcess) {
    launch();
    EXPECT_EQ(storedSession(), std::nullopt);
    EXPECT_TRUE(ui_.isIdleTimerDisabled());
    EXPECT_TRUE(platform::files::isFolder(kVKRTempPath));
    ui_.enterBackground();
    // Zero is the exit code, as opposed to nullopt for no exit requested. Without a session there
    // is nothing to keep running in the background.
    EXPECT_EQ(ui_.exitRequested(), 0);
}

TEST_F(ShellTest, TheCoordinatorFollowsTheLocalWiFiMonitorFromTheLaunch) {
    launch();
    auto coordinator = app_->coordinator();
    // The monitor reports through the run loop, so a flag change reaches the coordinator only
    // after a pass; the zero duration keeps that pass from waiting.
    auto settle = [] {
        platform::RunLoop::current().runInMode(platform::RunLoop::kDefaultMode, platform::Duration::zero(),
                                               false);
    };
    platform::net::network_testing::setReachabilityFlags("169.254.0.0",
                                                         platform::net::kReachabilityFlagsReachable |
                                                             platform::net::kReachabilityFlagsIsDirect);
    settle();
    EXPECT_TRUE(coordinator->wifiReachable());
    platform::net::network_testing::setReachabilityFlags("169.254.0.0", 0);
    settle();
    EXPECT_FALSE(coordinator->networkReachable());
}

TEST_F(ShellTest, TheOpeningURLsHostDecidesTheSession) {
    launch();
    // The recording display replaces the real screen so that failure messages can be counted.
    app_->coordinator()->setViewController(display_, display_);
    // An empty host and one that decodes to text with a space are both refused on the failure
    // screen. The URL still counts as handled, so the call returns true.
    EXPECT_TRUE(ui_.openIncomingURL("corvane-diagnostics://", "com.corvane.Tolvance"));
    EXPECT_EQ(display_->count("failure:This device could not be enrolled in the diagnostics session."), 1u);
    EXPECT_TRUE(ui_.openIncomingURL("corvane-diagnostics://bad%20host", "x"));
    EXPECT_EQ(display_->count("failure:This device could not be enrolled in the diagnostics session."), 2u);

    EXPECT_TRUE(ui_.openIncomingURL("corvane-diagnostics://S-1", "x"));
    EXPECT_EQ(storedSession(), Value("S-1"));
    EXPECT_EQ(VKRConnectionManager::sharedInstance().sessionIdStr(), "S-1");
    for (const auto &device : app_->coordinator()->devices())
        EXPECT_EQ(device->state, kVKRDeviceStateSessionStarted);

    // Idle serves as a marker, since starting a session would set the state back to
    // SessionStarted. IN_CURRENT_SESSION must leave both the marker and the stored identifier
    // alone, while S-2 replaces both.
    app_->coordinator()->devices()[0]->state = kVKRDeviceStateIdle;
    EXPECT_TRUE(ui_.openIncomingURL("corvane-diagnostics://IN_CURRENT_SESSION", "x"));
    EXPECT_EQ(app_->coordinator()->devices()[0]->state, kVKRDeviceStateIdle);
    EXPECT_EQ(storedSession(), Value("S-1"));

    EXPECT_TRUE(ui_.openIncomingURL("corvane-diagnostics://S-2", "x"));
    EXPECT_EQ(storedSession(), Value("S-2"));
    EXPECT_EQ(app_->coordinator()->devices()[0]->state, kVKRDeviceStateSessionStarted);
}

TEST_F(ShellTest, ARunningSessionKeepsTheProcessInTheBackgroundForTenMinutesAtMost) {
    launch();
    ASSERT_TRUE(ui_.openIncomingURL("corvane-diagnostics://S-1", "x"));
    ui_.enterBackground();
    EXPECT_EQ(ui_.exitRequested(), std::nullopt);
    EXPECT_EQ(ui_.runningBackgroundTasks(), 1u);
    EXPECT_TRUE(app_->coordinator()->inBackground);
    // One second past the limit of 600, so the time-out is due when the queue is pumped.
    platform::Clock::sleepFor(std::chrono::seconds(601));
    pump();
    EXPECT_EQ(ui_.runningBackgroundTasks(), 0u);
    EXPECT_TRUE(env_.log().contains("Timed out after 10 minutes"));
    // The background task has already ended by time-out. A later expiry must not end it again,
    // which the single log line proves.
    ui_.expireBackgroundTasks();
    pump();
    EXPECT_EQ(env_.log().count("## Ending working in background"), 1u);
}

TEST_F(ShellTest, AfterAFailureLeavingEndsTheProcessAndTerminationForgetsTheSession) {
    launch();
    ASSERT_TRUE(ui_.openIncomingURL("corvane-diagnostics://S-1", "x"));
    // This setting outweighs the running session: the same move to the background that kept the
    // process alive in the previous test now ends it.
    app_->allowApplicationBackgrounding(false);
    ui_.enterBackground();
    EXPECT_EQ(ui_.exitRequested(), 0);
    // Termination clears what the launch and the session left behind, the stored identifier and
    // the temporary folder.
    ui_.terminate();
    EXPECT_EQ(storedSession(), std::nullopt);
    EXPECT_FALSE(platform::files::exists(kVKRTempPath));
}

TEST_F(ShellTest, ExitSuspendsThenEndsHalfASecondLaterAndDecliningReturnsToThePreviousApp) {
    launch({{kVKRLaunchOptionsSourceApplicationKey, Value("com.corvane.Opener")}});
    EXPECT_EQ(app_->previousApp(), "com.corvane.Opener");
    app_->exitApplicationAndReturnToPreviousApp();
    pump();
    EXPECT_THAT(ui_.openedURLs(), ::testing::ElementsAre("application:com.corvane.Opener"));
    // The suspend request comes first and the exit follows 500 milliseconds later, so right after
    // the pump only the suspension is visible. The five seconds below are just an upper bound for
    // the wait.
    app_->exitApplication();
    pump();
    EXPECT_TRUE(ui_.suspendRequested());
    EXPECT_EQ(ui_.exitRequested(), std::nullopt);
    auto suspended = platform::Clock::monotonic();
    ASSERT_TRUE(platform::Queue::runUntil([this] { return ui_.exitRequested().has_value(); },
                                          std::chrono::seconds(5)));
    EXPECT_EQ(ui_.exitRequested(), 0);
    EXPECT_EQ(platform::Clock::monotonic() - suspended, std::chrono::milliseconds(500));
}

TEST_F(ShellTest, TheScreenDoesNotKeepTheDelegateAlive) {
    launch();
    auto screen = app_->viewController();
    // The test keeps the screen but drops its own pointer and resets the application. If the weak
    // pointer then still locked, the screen would be what holds the delegate.
    std::weak_ptr<VKRAppDelegate> weak = app_;
    ui_.terminate();
    app_.reset();
    Panelry::Application::reset();
    EXPECT_TRUE(weak.expired());
    // With the delegate gone, the exit button's path has nobody to ask and must end quietly,
    // without a crash or an exit request.
    screen->goToExit();
    pump();
    EXPECT_EQ(ui_.exitRequested(), std::nullopt);
}

} // namespace
} // namespace engine_test
