// The activity-tracing stand-in: Linux refuses every request; the scripted service answers on
// time, late on the platform clock, never, or refuses; thread lookups and message formatting.
#include <activity/testing.h>

#include <dispatch/semaphore.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

class ActivityTest : public ::testing::Test {
protected:
    // The tests run on a virtual clock, so the waits and the late answer are measured in its time.
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::VirtualAuto};
};

TEST_F(ActivityTest, WithoutAServiceEveryRequestIsRefused) {
    // No service has been set in this test, so the request is turned down before the completion
    // could be used.
    EXPECT_FALSE(activity::requestDiagnostics(1, activity::kDiagnosticsOption, [](auto *, int) {}));
}

TEST_F(ActivityTest, TheScriptedServiceAnswersAsTold) {
    auto service = std::make_shared<activity::testkit::ScriptedService>();
    // One process with pid 42 and a single breadcrumb is enough, as the completion below only
    // counts processes.
    service->diagnostics.processes.push_back({42, {{5, "tap", 9}}, {}, {}, {}});
    activity::testkit::useService(service);
    struct Case {
        activity::testkit::Answer answer;
        int error;
        bool accepted, answersWithinASecond;
    } cases[] = {
        {activity::testkit::Answer::OnTime, 0, true, true},
        {activity::testkit::Answer::OnTime, EIO, true, true},
        {activity::testkit::Answer::Late, 0, true, false},
        {activity::testkit::Answer::Never, 0, true, false},
        {activity::testkit::Answer::Refused, 0, false, false},
    };
    for (const auto &c : cases) {
        service->answer = c.answer;
        service->error = c.error;
        // The semaphore and both results are new for each case, so a signal or value from one case
        // cannot satisfy the next.
        platform::Semaphore done;
        std::atomic<int> error{-1};
        std::atomic<size_t> processes{0};
        bool accepted =
            activity::requestDiagnostics(42, 4, [&, done](const activity::Diagnostics *d, int e) mutable {
                processes = d ? d->processes.size() : 0;
                error = e;
                done.signal();
            });
        EXPECT_EQ(accepted, c.accepted);
        bool answered = done.wait(platform::Duration(std::chrono::seconds(1)));
        EXPECT_EQ(answered, c.answersWithinASecond) << static_cast<int>(c.answer);
        // The scripted delay is 2 seconds by default: the wait of 1 second runs out first, and
        // this longer one then sees the signal.
        if (c.answer == activity::testkit::Answer::Late) {
            EXPECT_TRUE(done.wait(platform::Duration(std::chrono::seconds(5))));
        }
        if (c.answer == activity::testkit::Answer::Never) {
            // The service would hold this completion until told otherwise, so it is run by hand
            // here.
            service->completeKept();
            EXPECT_TRUE(done.wait(platform::Duration(std::chrono::seconds(1))));
        }
        if (c.accepted) {
            EXPECT_EQ(error, c.error);
            // With an error the completion gets no diagnostics and counts 0; otherwise it counts
            // the one process.
            EXPECT_EQ(processes, c.error ? 0u : 1u);
        }
    }
    // Even the last case, which was refused, is on record.
    EXPECT_EQ(service->requests().back(), (std::pair<pid_t, uint32_t>{42, 4}));
}

TEST_F(ActivityTest, ThreadsActivitiesAndMessages) {
    activity::ProcessDiagnostics process;
    process.runningActivity[7] = 0x55;
    activity::Activity running;
    running.id = 0x55;
    // The format has three places for arguments and only two arguments: "one" and "two" fill the
    // first two, "%%" uses none, and the last "%@" becomes "(null)".
    running.messagesByThread[7] = {{1, std::nullopt, "/x", 4, "a %@ b %s c %% %@", {"one", "two"}}};
    EXPECT_EQ(activity::activityForThread(process, 7), 0x55u);
    EXPECT_EQ(activity::activityForThread(process, 8), 0u);
    ASSERT_EQ(activity::messagesOf(running, 7).size(), 1u);
    EXPECT_TRUE(activity::messagesOf(running, 8).empty());
    EXPECT_EQ(activity::formatMessage(activity::messagesOf(running, 7)[0]), "a one b two c % (null)");
    // A message without a format gives no text at all, which differs from an empty text.
    EXPECT_EQ(activity::formatMessage(activity::TraceMessage{}), std::nullopt);
}

} // namespace
