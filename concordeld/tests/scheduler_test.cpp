// The scheduler over in-process activity services: order and filters, refusals, resuming, restarts,
// time-outs, progress and cancellation.
#include "fixture.h"

#include <FarloRegistry/registry.h>

#include <foundation/preferences.h>

#include <atomic>
#include <cmath>
#include <filesystem>

namespace concordeld_tests {
namespace {

// Runs a scheduler against in-process services whose replies are scripted in JSON, and judges it
// by the lines a recorder collects, by the log and by posted notifications. A typical test
// describes activities, serves some of them, makes the scheduler and asks for a session. The
// session then goes on by itself, so a test waits for a condition before it compares. Time is
// moved by hand through platform::Clock: a time-out or a delayed reply comes only when a test
// advances the clock, and the begin has to be seen first.
constexpr const char *kAnswerAtOnce = R"({"default": {"steps": [{"reply": true}]}})";
// With no steps the service takes the begin and never replies, so its activity stays the current
// one until a time-out or a cancel.
constexpr const char *kSilent = R"({"default": {"steps": []}})";

using SchedulerTest = DaemonPartsTest;

TEST_F(SchedulerTest, RunsThePreferredLabelsFirstThenTheRestOneAfterAnotherAndCompletes) {
    for (const char *label : {"A", "B", "C"}) {
        describe(label, std::string("test.sync.") + label);
        serve(std::string("test.sync.") + label, kAnswerAtOnce);
    }
    // B is left out of the preference, so it has to come after C and A although it was described
    // before C.
    preferOrder({"C", "A"});
    auto scheduler = makeScheduler();
    std::atomic<int> completions{0};
    // The handler may run on another thread than the waiting test, hence the atomic counter.
    auto counted = platform::NotificationCenter::defaultCenter().addObserver(
        CNDSchedulerDidCompleteNotification, nullptr, [&](const platform::Notification &) { ++completions; });
    ASSERT_TRUE(scheduler->scheduleActivitiesWithOptions({}));
    // The resume file is there while the session is under way and gone once it has completed, as
    // checked again below.
    EXPECT_TRUE(std::filesystem::exists(resumeFile()));
    // Both conditions are awaited, because the notification could be seen before the transaction
    // is given up; waiting for the count alone would let the checks below race.
    ASSERT_TRUE(waitFor([&] { return completions == 1 && !scheduler->holdsTransaction(); }))
        << testing::PrintToString(recorder_->snapshot());
    EXPECT_EQ(recorder_->starting("start "), (std::vector<std::string>{"start C", "start A", "start B"}));
    // A line reads: activity left, its error, activity entered, with - for none. Three activities
    // give four moves: into the first, two in between and out of the last.
    EXPECT_EQ(recorder_->starting("moved "),
              (std::vector<std::string>{"moved - - C", "moved C - A", "moved A - B", "moved B - -"}));
    EXPECT_EQ(recorder_->snapshot().back(), "complete");
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(std::filesystem::exists(resumeFile()));
    EXPECT_FALSE(scheduler->holdsTransaction());
    EXPECT_EQ(platform::xpc::Service::transactionCount(), 0u);
}

TEST_F(SchedulerTest, JobsKeepOnlyTheirLabelsAndAnEmptyListCompletesAtOnce) {
    for (const char *label : {"A", "B"}) {
        describe(label, std::string("test.sync.") + label);
        serve(std::string("test.sync.") + label, kAnswerAtOnce);
    }
    auto scheduler = makeScheduler();
    CNYSyncOptions one;
    one.jobs = std::vector<std::string>{"B"};
    ASSERT_TRUE(scheduler->scheduleActivitiesWithOptions(one));
    ASSERT_TRUE(waitForCompletion());
    EXPECT_EQ(recorder_->starting("start "), std::vector<std::string>{"start B"});

    // The first session left its own "complete" line, which would satisfy the wait below at once
    // if it were not cleared.
    recorder_->clear();
    CNYSyncOptions none;
    // An empty list is not the same as no list: without jobs the described activities run, with an
    // empty list none does.
    none.jobs = std::vector<std::string>{};
    ASSERT_TRUE(scheduler->scheduleActivitiesWithOptions(none));
    ASSERT_TRUE(waitFor([&] { return recorder_->has("complete"); }));
    // The whole sequence is compared, because a session of 0 activities still goes through its
    // steps: one move from nothing to nothing, and a progress of 0.000 rather than the NaN that
    // dividing by a total of 0 would give.
    EXPECT_EQ(recorder_->snapshot(),
              (std::vector<std::string>{"session 0", "state 0", "moved - - -", "progress 0.000 0.000",
                                        "finished", "complete"}));
    EXPECT_FALSE(scheduler->holdsTransaction());
}

// All three services are silent, so the session moves on only when the clock is advanced, and its
// position is known at each check.
TEST_F(SchedulerTest, ARequestWhileActivitiesWaitOrRunIsRefusedAndChangesNothing) {
    for (const char *label : {"A", "B", "C"}) {
        describe(label, std::string("test.sync.") + label);
        serve(std::string("test.sync.") + label, kSilent);
    }
    auto scheduler = makeScheduler();
    ASSERT_TRUE(scheduler->scheduleActivitiesWithOptions({}));
    // No order is preferred here, so the test sums the begins instead of relying on which service
    // comes first.
    ASSERT_TRUE(waitFor([&] {
        return services_[0]->beginCount() + services_[1]->beginCount() + services_[2]->beginCount() == 1;
    }));
    EXPECT_FALSE(scheduler->scheduleActivitiesWithOptions({})); // two still queued
    EXPECT_EQ(logged("This attempt to schedule activities will fail.", 4), 1u);
    EXPECT_EQ(logged("Attempting to schedule new activities with pending activites.", 4), 1u);
    // Down to the last one, running: still refused, and no service gets a second begin.
    // A begin reaches its service only after its time-out is armed.
    auto begun = [&] {
        size_t count = 0;
        for (const auto &service : services_)
            count += service->beginCount();
        return count;
    };
    // Each advance ends one activity through the default time-out of 300 seconds. The wait for the
    // next begin comes before the next advance, or the clock could pass before that activity's
    // time-out is armed.
    platform::Clock::advance(platform::seconds(300));
    ASSERT_TRUE(waitFor([&] { return begun() == 2; }));
    platform::Clock::advance(platform::seconds(300));
    ASSERT_TRUE(waitFor([&] { return begun() == 3; }));
    EXPECT_FALSE(scheduler->scheduleActivitiesWithOptions({}));
    // One such line for each refusal: the first with two activities still queued, the second with
    // none.
    EXPECT_EQ(logged("The current activity is <CNDActivity", 4), 2u);
    for (const auto &service : services_)
        EXPECT_EQ(service->beginCount(), 1u);
}

TEST_F(SchedulerTest, ARestartAfterTwoOfFiveResumesTheRestFromTheStoredProgressUnlessJobsAreNamed) {
    std::vector<CNYActivityInfo> pending;
    for (const char *label : {"C", "D", "E"}) {
        describe(label, std::string("test.sync.") + label);
        serve(std::string("test.sync.") + label, kAnswerAtOnce);
        pending.push_back({label, std::string("test.sync.") + label, std::nullopt, std::nullopt});
    }
    // Used twice, since a session that completes removes its resume file.
    auto writeContext = [&] {
        CNDResumeContext context(CNDResumeContext::defaultURL(kStorage));
        context.enqueueActivityInfos(pending);
        context.setActivityInfoDirectory(CNYGetClientListDirectory());
        // Of 5 activities 2 are finished and the current one is at 0, so the first report after
        // the restart is (2 + 0) / 5 = 0.400.
        context.setProgress(CNDProgress{0, 5, 2});
        ASSERT_TRUE(context.save().ok());
    };
    writeContext();
    auto scheduler = makeScheduler();
    // The stored context alone makes the state pending, before a session has been asked for.
    EXPECT_EQ(scheduler->getCurrentState().progressState, kCNDProgressStatePending);
    ASSERT_TRUE(scheduler->scheduleActivitiesWithOptions({}));
    ASSERT_TRUE(waitForCompletion());
    auto lines = recorder_->snapshot();
    EXPECT_EQ(lines[0], "session 3 resuming");
    EXPECT_EQ(recorder_->starting("progress ")[0], "progress 0.000 0.400");
    EXPECT_EQ(recorder_->starting("start ").size(), 3u);

    // The same restart asked with jobs: a new session from the folder.
    recorder_->clear();
    scheduler_.reset();
    // The context has to be on disk before the next scheduler is made, as that is when it can be
    // found pending.
    writeContext();
    scheduler = makeScheduler();
    CNYSyncOptions jobs;
    jobs.jobs = std::vector<std::string>{"E"};
    ASSERT_TRUE(scheduler->scheduleActivitiesWithOptions(jobs));
    ASSERT_TRUE(waitForCompletion());
    // Named jobs win over the stored queue: the session has 1 activity and is not marked as
    // resuming, although three were waiting in the file.
    EXPECT_EQ(recorder_->snapshot()[0], "session 1");
    EXPECT_EQ(recorder_->starting("start "), std::vector<std::string>{"start E"});
}

TEST_F(SchedulerTest, AServiceThatCannotBeReachedIsStartedThreeTimesAndFinishedWithCode42) {
    // Nothing serves this name, so each start of the activity is interrupted.
    describe("gone", "test.sync.nobody");
    describe("next", "test.sync.next");
    serve("test.sync.next", kAnswerAtOnce);
    // The unreachable activity goes first, so that the start of the other one proves that the
    // session got past it.
    preferOrder({"gone", "next"});
    auto scheduler = makeScheduler();
    ASSERT_TRUE(scheduler->scheduleActivitiesWithOptions({}));
    ASSERT_TRUE(waitForCompletion());
    // An interruption starts the same activity again. The third one ends it with code 42, and that
    // error is carried in the move to the next activity.
    EXPECT_EQ(recorder_->starting("start "),
              (std::vector<std::string>{"start gone", "start gone", "start gone", "start next"}));
    EXPECT_TRUE(recorder_->has("end gone NO com.corvane.concordel:42"));
    EXPECT_TRUE(recorder_->has("moved gone com.corvane.concordel:42 next"));
    EXPECT_EQ(logged("was interrupted 3 times.  Bailing out and moving onto the next activity.", 3), 1u);
}

TEST_F(SchedulerTest, ASilentServiceTimesOutAfter300SecondsAndItsLateAnswerIsIgnored) {
    describe("slow", "test.sync.slow");
    // The reply is due at 400 seconds, 100 after the time-out, so it meets a session that is
    // already over.
    serve("test.sync.slow", R"({"default": {"steps": [{"after": 400, "reply": true}]}})");
    auto scheduler = makeScheduler();
    ASSERT_TRUE(scheduler->scheduleActivitiesWithOptions({}));
    ASSERT_TRUE(waitFor([&] { return services_[0]->beginCount() == 1; }));
    platform::Clock::advance(platform::seconds(299));
    // Work that is due by now gets to run before the check; otherwise a missing "finished" could
    // just mean that it was looked for too early.
    testing_support::DeviceEnvironment::runUntilIdle();
    EXPECT_FALSE(recorder_->has("finished"));
    platform::Clock::advance(platform::seconds(1));
    ASSERT_TRUE(waitForCompletion());
    EXPECT_TRUE(recorder_->has("end slow NO com.corvane.concordel:2"));
    // The clock now stands at 299 + 1 + 200 = 500 seconds, past the reply at 400. A second "end"
    // line would mean that the late answer had been taken.
    platform::Clock::advance(platform::seconds(200));
    testing_support::DeviceEnvironment::runUntilIdle();
    EXPECT_EQ(recorder_->starting("end ").size(), 1u);
    EXPECT_EQ(CNYErrorForCode(2).localizedDescription(), "The activity timed out.");
}

TEST_F(SchedulerTest, TheTimeOutComesFromTheDescriptionThenTheDefaultsThen300Seconds) {
    struct Case {
        std::optional<double> described;
        std::optional<Value> defaults;
        double expected;
    };
    // Columns are the description, the stored default and the result. A described value counts
    // only above zero, so 0, -5 and NaN fall through to the default. A stored default falls
    // through to 300 when it is 0, NaN or no number, but a negative one is used as it is: -5 stays
    // -5. With both given, the description wins, as in 12 over 60.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, 300},
        {0, std::nullopt, 300},
        {60, std::nullopt, 60},
        {-5, std::nullopt, 300},
        {std::nullopt, Value(0), 300},
        {std::nullopt, Value(60), 60},
        {std::nullopt, Value(-5), -5},
        {std::nullopt, Value("abc"), 300},
        {NAN, Value(NAN), 300},
        {12, Value(60), 12},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(platform::preferences::setValue("activityTimeout", c.defaults, kCNDDefaultsDomain).ok());
        // The rows change the default within one process, so the new value has to be visible to
        // the call below, which reads it afresh.
        platform::preferences::synchronize(kCNDDefaultsDomain);
        CNYActivityInfo info{"a", "test.sync.a", c.described, std::nullopt};
        EXPECT_EQ(CNDTimeoutForActivity(info), c.expected)
            << (c.described ? std::to_string(*c.described) : "-") << " / "
            << (c.defaults ? c.defaults->description() : "-");
    }
}

TEST_F(SchedulerTest, ProgressIsClampedNaNDroppedAndTheTotalCountsFinishedActivities) {
    // C and D have no service and are never reached, because B does not finish; they only raise
    // the total to four, which makes each activity worth 0.25.
    for (const char *label : {"A", "B", "C", "D"})
        describe(label, std::string("test.sync.") + label);
    preferOrder({"A", "B", "C", "D"});
    serve("test.sync.A", kAnswerAtOnce);
    serve("test.sync.B", R"({"default": {"steps": [{"progress": 0.5}, {"progress": "nan"}, {"progress": 1.7},
                                                     {"progress": -1}]}})");
    auto scheduler = makeScheduler();
    ASSERT_TRUE(scheduler->scheduleActivitiesWithOptions({}));
    ASSERT_TRUE(waitFor([&] { return recorder_->starting("progress ").size() == 5; }))
        << testing::PrintToString(recorder_->snapshot());
    // A finishes: 1 / 4 = 0.250. B at 0.5: (1 + 0.5) / 4 = 0.375. 1.7 is cut to 1: 2 / 4 = 0.500.
    // -1 is raised to 0: back to 0.250, so the total may fall. The NaN adds no line, which makes
    // five lines with the opening one.
    EXPECT_EQ(
        recorder_->starting("progress "),
        (std::vector<std::string>{"progress 0.000 0.000", "progress 0.000 0.250", "progress 0.500 0.375",
                                  "progress 1.000 0.500", "progress 0.000 0.250"}));
    auto state = scheduler->getCurrentState();
    EXPECT_EQ(state.progressState, kCNDProgressStateActive);
    EXPECT_EQ(state.currentActivity->label, "B");

    // A finished session with the device sync state complete reports 1.0.
    scheduler->setDeviceSyncStateProvider([] { return std::optional<uint64_t>(3); });
    // B never replies, so a cancel is what ends this session. The total then follows from the
    // provider's 3 and not from the 0.250 reported last.
    scheduler->cancelScheduledActivities();
    ASSERT_TRUE(
        waitFor([&] { return scheduler->getCurrentState().progressState == kCNDProgressStateComplete; }));
    EXPECT_EQ(scheduler->getCurrentState().totalProgress, 1.0f);
}

TEST_F(SchedulerTest, UnpairingCancelsTheSessionRemovesItsFileAndIgnoresTheLateAnswer) {
    describe("A", "test.sync.A");
    describe("B", "test.sync.B");
    // The reply waits for 10 seconds of the hand-moved clock, so A is sure to be running when the
    // unpairing arrives.
    serve("test.sync.A", R"({"default": {"steps": [{"after": 10, "reply": true}]}})");
    serve("test.sync.B", kAnswerAtOnce);
    auto scheduler = makeScheduler();
    std::atomic<int> cancels{0};
    auto counted = platform::NotificationCenter::defaultCenter().addObserver(
        CNDSchedulerDidCancelNotification, nullptr, [&](const platform::Notification &) { ++cancels; });
    ASSERT_TRUE(scheduler->scheduleActivitiesWithOptions({}));
    ASSERT_TRUE(waitFor([&] { return recorder_->starting("start ").size() == 1; }));
    EXPECT_TRUE(scheduler->holdsTransaction());
    // The test calls no cancel itself here; the notification alone has to bring it about.
    platform::NotificationCenter::defaultCenter().post(
        FarloRegistry::FRPairedDeviceRegistryDeviceDidUnpairNotification);
    // The file and the transaction are checked right after this without another wait, so both must
    // be dealt with before the cancel notification is posted.
    ASSERT_TRUE(waitFor([&] { return cancels == 1; }));
    EXPECT_FALSE(std::filesystem::exists(resumeFile()));
    EXPECT_FALSE(scheduler->holdsTransaction());
    // 20 seconds carry the clock past A's reply at 10. It must neither end A nor start B.
    platform::Clock::advance(platform::seconds(20));
    testing_support::DeviceEnvironment::runUntilIdle();
    EXPECT_TRUE(recorder_->starting("end ").empty());
    EXPECT_EQ(recorder_->starting("start ").size(), 1u);
    // A cancel while idle ends no transaction that was never taken.
    scheduler->cancelScheduledActivities();
    // An idle cancel still posts its notification, which gives the test something to wait for
    // before it reads the transaction count.
    ASSERT_TRUE(waitFor([&] { return cancels == 2; }));
    EXPECT_EQ(platform::xpc::Service::transactionCount(), 0u);
}

} // namespace
} // namespace concordeld_tests
