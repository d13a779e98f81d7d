// The home-screen services against gantreyd in the test's process: alerts and their waits, state
// notifications (announced ones too), background launches, the lock screen, battery times and
// home-button routing.
#include <Gantrey/application_state.h>
#include <Gantrey/battery.h>
#include <Gantrey/home_button.h>
#include <Gantrey/launch.h>
#include <Gantrey/lock_screen.h>
#include <Gantrey/testing.h>
#include <Gantrey/user_notification.h>

#include <gantreyd/client.h>
#include <gantreyd/testing.h>

#include <devicestate/record_file.h>

#include <xpc/in_process.h>
#include <xpc/notify.h>

#include <dispatch/queue.h>
#include <foundation/notification_center.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace Gantrey;
using platform::Value;

namespace {

// The environment is built before the in-process gantreyd and destroyed after it, so the daemon
// lives within the environment.
class GantreyTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    gantreyd::testkit::InProcessGantreyd daemon_;

    // Answers the alert as the user would (through a control request).
    void answer(uint64_t alert, uint64_t response, std::vector<std::string> fields = {}) {
        auto reply =
            gantreyd::Client::shared().call(gantreyd::AnswerAlertRequest{alert, response, std::move(fields)});
        // A failed assertion here leaves just this helper; the test that called it goes on.
        ASSERT_TRUE(reply);
        ASSERT_EQ((*reply)["result"].asInt64(), 0) << reply->description();
    }
};

TEST_F(GantreyTest, AnAlertIsWaitedForUntilAnsweredWithItsFieldTexts) {
    Value dictionary =
        Value::dictionary({{kGNTUserNotificationAlertHeaderKey, "Sign in"},
                           {kGNTUserNotificationDefaultButtonTitleKey, "Cancel"},
                           {kGNTUserNotificationAlternateButtonTitleKey, "Settings"},
                           {kGNTUserNotificationTextFieldTitlesKey, Value::array({"Password"})}});
    int32_t error = -1;
    // The flag is unshifted because the password is field 0; field 1 would need it shifted left by
    // 1. A zero duration gives the alert no time-out.
    auto alert = GNTUserNotification::create(platform::Duration::zero(), kGNTUserNotificationSecureTextField,
                                             dictionary, &error);
    ASSERT_TRUE(alert);
    EXPECT_EQ(error, 0);
    // 99 is none of the four responses, so the later check shows that the wait wrote the value.
    uint64_t response = 99;
    // The wait blocks, so it has a thread of its own while this one answers. Nothing orders the
    // two, so the wait must succeed whether it begins before or after the answer.
    std::thread waiter([&] { EXPECT_EQ(alert->receiveResponse(platform::Duration::zero(), &response), 0); });
    answer(alert->identifier(), kGNTUserNotificationAlternateResponse, {"hunter2"});
    waiter.join();
    EXPECT_EQ(response, kGNTUserNotificationAlternateResponse);
    // The texts arrive with the response, one entry for each field; one was sent, so index 1 has
    // none.
    EXPECT_EQ(alert->responseValue(0), "hunter2");
    EXPECT_FALSE(alert->responseValue(1));
    EXPECT_NE(alert->cancel(), 0) << "an answered alert is no longer up";
}

TEST_F(GantreyTest, AnAlertEndsCancelledByItsOwnerOrItsTimeOut) {
    auto cancelled = GNTUserNotification::create(platform::Duration::zero(), 0, Value::dictionary());
    // Its 30 seconds count from here and run through the rest of the test, which advances the
    // clock by 10 and then by 20.
    auto timed = GNTUserNotification::create(platform::seconds(30), 0, Value::dictionary());
    ASSERT_TRUE(cancelled && timed);
    uint64_t response = 99;
    EXPECT_EQ(cancelled->cancel(), 0);
    // The alert is already down when this wait begins, yet it returns 0 with the cancel response:
    // cancellation is an answer, not a failure of the wait.
    EXPECT_EQ(cancelled->receiveResponse(platform::Duration::zero(), &response), 0);
    EXPECT_EQ(response, kGNTUserNotificationCancelResponse);

    // A wait that runs out first leaves the alert up.
    auto untimed = GNTUserNotification::create(platform::Duration::zero(), 0, Value::dictionary());
    ASSERT_TRUE(untimed);
    // Taken before the thread starts, so a rise in the number shows that the thread's wait has set
    // its deadline.
    const size_t before = platform::Clock::pendingDeadlines();
    std::thread early(
        [&] { EXPECT_EQ(untimed->receiveResponse(platform::seconds(10), nullptr), ETIMEDOUT); });
    // The clock must not move until the wait is registered; otherwise its 10 seconds would start
    // after the advance, and the join would hang.
    while (platform::Clock::pendingDeadlines() == before)
        std::this_thread::yield();
    // Ends the 10-second wait but not the 30-second alert, which has 20 left.
    platform::Clock::advance(platform::seconds(10));
    early.join();
    EXPECT_EQ(untimed->cancel(), 0) << "still up";

    std::thread waiter([&] { EXPECT_EQ(timed->receiveResponse(platform::Duration::zero(), &response), 0); });
    // 10 and 20 make the 30 seconds of the timed alert. Whether the waiter has begun by now does
    // not matter, as an alert already cancelled also answers 3.
    platform::Clock::advance(platform::seconds(20));
    waiter.join();
    EXPECT_EQ(response, kGNTUserNotificationCancelResponse);
}

TEST_F(GantreyTest, WithoutGantreydAnAlertIsRefused) {
    platform::xpc::InProcess::setFault(gantreyd::kServiceName, platform::xpc::InProcess::Fault::Refuse);
    // The shared client may already have a connection, so it connects again after the fault is set
    // and meets the refusal.
    gantreyd::Client::shared().reconnect();
    // Starts at 0, the value for success, so the check below proves that create() wrote the error.
    int32_t error = 0;
    EXPECT_FALSE(GNTUserNotification::create(platform::Duration::zero(), 0, Value::dictionary(), &error));
    EXPECT_EQ(error, ESRCH);
    EXPECT_EQ(GNTLaunchApplicationWithIdentifier("com.corvane.Maps", true), ESRCH);
}

TEST_F(GantreyTest, StateNotificationsCarryAnnouncedStates) {
    // The observer may run on another thread, so the list is locked there and again when it is
    // checked.
    std::mutex mutex;
    std::vector<Value> seen;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        kGNTApplicationStateChangedNotification, nullptr, [&](const platform::Notification &n) {
            std::lock_guard lock(mutex);
            seen.push_back(n.userInfo);
        });
    ASSERT_TRUE(startApplicationStateNotifications().ok());
    // A second handler would post the same change twice, which the count of one at the end would
    // reveal.
    ASSERT_TRUE(startApplicationStateNotifications().ok()) << "starting twice is starting once";
    // This process's own identifier is used because gantreyd refuses an announcement for a process
    // that does not exist.
    auto reply = gantreyd::Client::shared().call(gantreyd::AnnounceRequest{
        static_cast<int64_t>(::getpid()), kGNTApplicationStateForeground, "com.corvane.Maps", 0});
    ASSERT_TRUE(reply);
    ASSERT_EQ((*reply)["result"].asInt64(), 0);
    // An announcement for a process that does not exist is refused.
    reply = gantreyd::Client::shared().call(
        gantreyd::AnnounceRequest{0x7ffffff0, kGNTApplicationStateForeground, "x", 0});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["result"].asInt64(), ESRCH);

    // Lets queued deliveries finish, so that the count below also covers a late duplicate.
    testing_support::DeviceEnvironment::runUntilIdle();
    std::lock_guard lock(mutex);
    // One entry for two announcements: the refused one posted nothing.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0][kGNTApplicationStateKey].asInt64(), kGNTApplicationStateForeground);
    EXPECT_EQ(seen[0][kDRPApplicationStateExtensionKey].asInt64(), 0);
    EXPECT_EQ(seen[0][kGNTApplicationStateProcessIDKey].asInt64(), ::getpid());
    EXPECT_EQ(seen[0][kGNTApplicationStateDisplayIDKey].textOr(), "com.corvane.Maps");
}

TEST_F(GantreyTest, BackgroundLaunchesAnswerZeroOrAnErrorNumber) {
    // Both applications have a record, but just the first gets a launch service below, which
    // separates a missing application from a missing service.
    gantreyd::testkit::installRecords(
        {gantreyd::testkit::testRecord("com.corvane.Maps", "com.corvane.Maps.launch"),
         gantreyd::testkit::testRecord("com.corvane.Gone", "com.corvane.Gone.launch")});
    gantreyd::testkit::LaunchServiceRecorder maps("com.corvane.Maps.launch");

    EXPECT_EQ(GNTLaunchApplicationWithIdentifier("com.corvane.Maps", true), 0);
    ASSERT_EQ(maps.received().size(), 1u);
    // The `suspended` argument travels as an option inside the launch message, so it is checked
    // where the application would receive it.
    EXPECT_EQ(maps.received()[0]["Launch"][gantreyd::kActivateSuspendedOption], Value(true));

    struct Case {
        const char *identifier;
        int expected;
    } cases[] = {
        {"com.corvane.Nowhere", ENOENT}, // no record
        {"com.corvane.Gone", ESRCH},     // its launch service is not there
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(GNTLaunchApplicationWithIdentifier(c.identifier, true), c.expected);
    }
    EXPECT_EQ(GNTApplicationLaunchErrorString(ENOENT), "No such file or directory");

    // Denied after a launch that succeeded, so the EPERM comes from the denial and not from the
    // record or the service.
    auto denied = gantreyd::Client::shared().call(
        gantreyd::DenyRequest{gantreyd::DenyRequest::Kind::Launch, "com.corvane.Maps", true});
    ASSERT_TRUE(denied);
    EXPECT_EQ(GNTLaunchApplicationWithIdentifier("com.corvane.Maps", true), EPERM);
    // Still the one launch from the start: the denied one did not reach the service.
    EXPECT_EQ(maps.received().size(), 1u);
}

TEST_F(GantreyTest, TheLockScreenNotificationFollowsTheStateFile) {
    int token = 0;
    // The test reads the state through the token, so the handler has nothing to do.
    ASSERT_EQ(platform::xpc::notify::registerDispatch(kGNTLockStateNotification, &token,
                                                      platform::Queue::global(), [](int) {}),
              platform::xpc::notify::NOTIFY_STATUS_OK);
    uint64_t state = 99;
    // Nothing has written the state file yet, so this is the default, and the announcement that
    // follows publishes it as 1.
    EXPECT_TRUE(lockScreenShown()) << "no state file: locked";
    control::announceLockScreen();
    platform::xpc::notify::getState(token, &state);
    EXPECT_EQ(state, 1u);
    // One call changes both the file and the notification, so each is checked on its own below.
    ASSERT_TRUE(control::setLockScreen(false).ok());
    platform::xpc::notify::getState(token, &state);
    EXPECT_EQ(state, 0u);
    EXPECT_FALSE(lockScreenShown());
    platform::xpc::notify::cancel(token);
}

TEST_F(GantreyTest, BatteryTimesAreMinusOneWhenTheDeviceGivesNone) {
    struct Case {
        const char *name;
        const char *state; // nullptr: no file
        double usage, standby;
    } cases[] = {
        {"no state file", nullptr, -1, -1},
        {"both",
         "<key>BatteryUsageTime</key><real>3600.5</real><key>BatteryStandbyTime</key><integer>7200</integer>",
         3600.5, 7200},
        {"a text and a negative",
         "<key>BatteryUsageTime</key><string>1</string><key>BatteryStandbyTime</key><integer>-5</integer>",
         -1, -1},
    };
    // The order matters: a file written by one case stays for the next, so the case without a file
    // has to come first.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.state)
            env_.root().writeFile(devicestate::kStatePath,
                                  std::string("<plist version=\"1.0\"><dict>") + c.state + "</dict></plist>");
        // Set to 0 so that an expected -1 has to be written by the call.
        double usage = 0, standby = 0;
        GNTGetBatteryUsageTimes(&usage, &standby);
        EXPECT_EQ(usage, c.usage);
        EXPECT_EQ(standby, c.standby);
    }
    // The file still holds the last case's text and -5: the 10 replaces the text, and the missing
    // standby time removes its key, so it reads -1.
    ASSERT_TRUE(control::setBatteryUsageTimes(10, std::nullopt).ok());
    double usage = 0, standby = 0;
    GNTGetBatteryUsageTimes(&usage, &standby);
    EXPECT_EQ(usage, 10);
    EXPECT_EQ(standby, -1);
}

TEST_F(GantreyTest, HomeButtonRoutingIsTheApplicationsUntilToldOtherwise) {
    EXPECT_FALSE(GNTHomeButtonRoutedToApplication());
    GNTSetHomeButtonRoutedToApplication(true);
    EXPECT_TRUE(GNTHomeButtonRoutedToApplication());
    // Called directly here; the environment runs the same function when a test ends.
    testkit::reset();
    EXPECT_FALSE(GNTHomeButtonRoutedToApplication()) << "every test starts with the home screen taking it";
}

} // namespace
