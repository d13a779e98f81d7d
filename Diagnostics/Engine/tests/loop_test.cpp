// Whole status loops of the phone against the stand-in: the road through a test and its upload,
// the guards of every command, the escalation of errors, long tests, uploads and the closing.
#include "fixture.h"

#include <VKRClientStatus.h>

namespace engine_test {
namespace {

using testing_diagserver::envelopeReply;

class LoopTest : public EngineTest {};

TEST_F(LoopTest, ATestRunsItsResultsAreSentAndArchiveEndsTheLoop) {
    enrolled();
    VKRStubRule rule;
    rule.results = Value::dictionary({{"present", true}});
    VKRStubTestControl::shared().setRule(3909, rule);
    runLoop({command("UpdateUI",
                     Value::dictionary({{"data", Value::dictionary({{"action", "TestSuiteStarting"}})}})),
             command("StartNewTest", Value::dictionary({{"testId", 3909}})), command("SendTestResults"),
             command("Idle"), command("Archive")});
    // Five commands give five reports: the first Idle is the state before UpdateUI, the last Idle
    // is what the Idle command left, and Archive ends the loop without a sixth.
    EXPECT_EQ(reported(), (std::vector<std::string>{"Idle", "UIUpdateCompleted", "TestCompleted",
                                                    "SendResultsCompleted", "Idle"}));
    EXPECT_EQ(phone_->state, kVKRDeviceStateArchived);
    auto results = server_->results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["deviceId"], Value(kPhoneID));
    EXPECT_EQ(results[0]["test"], Value(3909));
    // 3909 belongs to the result-record family: its record goes in place of the stub's results.
    EXPECT_EQ(results[0]["results"]["k"], Value(3909));
    EXPECT_EQ(display_->calls(), (std::vector<std::string>{"ui:TestSuiteStarting", "waiting", "archived"}));
    EXPECT_TRUE(env_.log().contains("[ARCHIVE] (PHONE-1)"));
    EXPECT_EQ(phone_->currentTest(), nullptr);
}

// One command given in one state. A refused command leaves the state as it was, so after equals
// state in each row with retries 1.
struct GuardRow {
    int state;
    const char *command;
    int after;   // the state once the handler returned
    int retries; // 0: the guard passed; 1: the command counted as an error
};

TEST_F(LoopTest, EachCommandActsOnlyInItsStatesAndCountsAsAnErrorElsewhere) {
    const GuardRow rows[] = {
        {4, "Idle", 4, 1},         {5, "Idle", 4, 0},       {10, "Idle", 4, 0},
        {12, "Idle", 4, 0},        {4, "UpdateUI", 5, 0},   {6, "UpdateUI", 6, 1},
        {11, "UpdateUI", 11, 1},   {6, "Pause", 11, 0},     {7, "Pause", 11, 0},
        {4, "Pause", 4, 1},        {11, "Resume", 6, 0},    {6, "Resume", 6, 1},
        {6, "Abort", 4, 0},        {7, "Abort", 7, 1},      {4, "SendTestResults", 4, 1},
        {4, "Continue", 4, 0},     {11, "Continue", 11, 0}, {12, "Continue", 12, 1},
        {-1, "Continue", -1, 1},   {5, "None", 5, 1},       {5, "Bogus", 5, 1},
        {6, "StartNewTest", 6, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.state) + " " + row.command);
        enrolled(row.state);
        // The rows share one phone, so the error count and the current test must be cleared.
        // Otherwise the errors of earlier rows would add up and reach the repeated-error handling.
        phone_->retries = 0;
        phone_->setCurrentTest(nullptr);
        // The closing Error ends the loop without changing the state or the count, so the checks
        // see what the row's own command left. For {6, "Pause", 11, 0} the phone goes from 6 to 11
        // and nothing is counted. The testId matters only to StartNewTest.
        runLoop({command(row.command, Value::dictionary({{"testId", 3909}})), command("Error")});
        EXPECT_EQ(phone_->state, row.after);
        EXPECT_EQ(phone_->retries, row.retries);
    }
}

TEST_F(LoopTest, ThreeErrorsInARowShowTheFinalErrorAndTheLoopPollsOnAsReset) {
    enrolled();
    runLoop({command("None"), command("Pause"), command("Pause"), command("Error")});
    EXPECT_EQ(phone_->state, kVKRDeviceStateFailed);
    // The first two reports precede the first two errors. The third, sent after two errors,
    // already reads Reset, and so does the fourth, sent after the third error.
    EXPECT_EQ(reported(), (std::vector<std::string>{"Idle", "Idle", "Reset", "Reset"}));
    EXPECT_EQ(display_->count("failure:Testing could not continue because of repeated errors."), 1u);
    EXPECT_TRUE(env_.log().contains("[ERROR] (PHONE-1) state: 12"));
}

TEST_F(LoopTest, AnUnknownTestResetsTheDeviceAtOnceAndIdleBringsItBack) {
    enrolled();
    // One unknown test is enough for Reset, where the refused commands of the test above needed
    // more than one. Idle is accepted from there and leaves no error counted.
    runLoop({command("StartNewTest", Value::dictionary({{"testId", 1}})), command("Idle"), command("Error")});
    EXPECT_EQ(reported(), (std::vector<std::string>{"Idle", "Reset", "Idle"}));
    EXPECT_EQ(phone_->state, kVKRDeviceStateIdle);
    EXPECT_EQ(phone_->retries, 0);
}

TEST_F(LoopTest, ErrorRoundsPauseLongerEachTimeUntilACommandPasses) {
    enrolled();
    // Read on the virtual clock, so the pauses are measured exactly without the test sleeping for
    // real.
    auto start = platform::Clock::monotonic();
    runLoop({command("None"), command("None"), command("None"), command("None"), command("Error")});
    // 1 + 1 + 2 + 3 s of pauses after the four error rounds, and no more.
    EXPECT_GE(platform::Clock::monotonic() - start, std::chrono::seconds(7));
    // The upper bound shows that the closing Error adds no pause of its own.
    EXPECT_LT(platform::Clock::monotonic() - start, std::chrono::seconds(8));
    EXPECT_EQ(phone_->errorRounds, 4);
    // Puts the phone in Reset, a state in which Idle is accepted. That one accepted command takes
    // errorRounds from 4 back to 0.
    enrolled(kVKRDeviceStateReset);
    runLoop({command("Idle"), command("Error")});
    EXPECT_EQ(phone_->errorRounds, 0);
}

TEST_F(LoopTest, ATestOverFiveSecondsIsInProgressUntilContinueSeesItFinished) {
    enrolled();
    VKRStubRule slow;
    slow.finish = VKRStubRule::Finish::After;
    // Longer than StartNewTest itself waits, so the second report goes out while the test is still
    // running. The three Continue commands give the loop rounds in which to notice the finish.
    slow.after = std::chrono::seconds(8);
    VKRStubTestControl::shared().setRule(3909, slow);
    runLoop({command("StartNewTest", Value::dictionary({{"testId", 3909}})), command("Continue"),
             command("Continue"), command("Continue"), command("Error")});
    auto statuses = reported();
    // Guards the index below, since a loop that ended early would leave no second report to read.
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses[1], "TestInProgress");
    EXPECT_EQ(phone_->state, kVKRDeviceStateTestCompleted);
}

TEST_F(LoopTest, AResultFileWaitsForWiFiThenGoesUpAndIsRemoved) {
    enrolled(kVKRDeviceStateIdle);
    VKRStubRule file;
    file.fileBytes = 4096;
    VKRStubTestControl::shared().setRule(3909, file);
    coordinator_->reachabilityChanged(2); // a network, but not Wi-Fi
    // The script is set directly and the loop started in the background, because runLoop would
    // block here and the network could not be changed while the upload waits.
    server_->scriptStatus(kPhoneID, {command("StartNewTest", Value::dictionary({{"testId", 3909}})),
                                     command("SendTestResults"), command("Continue"), command("Archive")});
    coordinator_->startRunLoops();
    // The prompt shows that the upload has reached its wait for Wi-Fi. Only then does an empty
    // upload list prove that the file is being held back.
    while (display_->count("disconnect:1") == 0)
        platform::Clock::sleepFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(server_->uploads().empty());
    // Type 1 lets the held upload go on, and the prompt is taken down once.
    coordinator_->reachabilityChanged(1);
    ASSERT_TRUE(coordinator_->waitForLoops(std::chrono::minutes(5)));
    auto uploads = server_->uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].size, 4096u);
    EXPECT_TRUE(uploads[0].matches);
    EXPECT_EQ(display_->count("reconnect"), 1u);
    EXPECT_FALSE(platform::files::exists("/tmp/RQT2/3909-result.bin"));
    auto statuses = reported();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "SendResultsCompleted"), statuses.end());
}

TEST_F(LoopTest, RefusedResultsReturnTheDeviceToTestCompletedAsAnError) {
    enrolled(kVKRDeviceStateTestCompleted);
    // Each results request is refused, so the command fails after its guard has passed, unlike the
    // refused rows of the guard table.
    server_->answerAlways(Route::Results, envelopeReply("InternalError"));
    runLoop({command("SendTestResults"), command("Error")});
    EXPECT_EQ(phone_->state, kVKRDeviceStateTestCompleted);
    EXPECT_EQ(phone_->retries, 1);
    EXPECT_TRUE(env_.log().contains("[FILE] Error sending file:"));
    // The mark for files being sent must be cleared on failure too, or the phone would go on
    // counting as sending.
    EXPECT_FALSE(coordinator_->isSendingFiles(std::string(kPhoneID)));
}

TEST_F(LoopTest, ClosingWithTheNetworkReportsUnenrollAndExits) {
    enrolled();
    // Enough Continue commands to keep the loop busy until the close button ends it.
    server_->scriptStatus(kPhoneID, std::vector<Value>(50, command("Continue")));
    coordinator_->startRunLoops();
    // Two requests prove that the loop is under way, so the close meets a running loop and not one
    // yet to start.
    server_->waitForRequests(2);
    coordinator_->didPressCloseButton();
    ASSERT_TRUE(coordinator_->waitForLoops(std::chrono::minutes(1)));
    EXPECT_EQ(reported().back(), "Unenroll");
    EXPECT_EQ(phone_->state, kVKRDeviceStateUnenroll);
    EXPECT_TRUE(env_.log().contains("[EXIT] (PHONE-1)"));
    EXPECT_EQ(display_->count("exit"), 1u);
}

TEST_F(LoopTest, ClosingWithoutTheNetworkExitsAtOnceTellingTheServerNothing) {
    enrolled();
    coordinator_->reachabilityChanged(0);
    coordinator_->didPressCloseButton();
    // No loop runs here, so there is none to wait for. The test polls until the display has
    // recorded two exits, and only then checks that the server heard nothing.
    while (display_->count("exit") < 2)
        platform::Clock::sleepFor(std::chrono::milliseconds(100));
    EXPECT_EQ(server_->requestCount(), 0u);
    EXPECT_FALSE(phone_->unenrolled);
}

} // namespace
} // namespace engine_test

namespace engine_test {
namespace {

TEST_F(LoopTest, ArchiveInTheBackgroundExitsAtOnceAfterShowingTheArchivedState) {
    enrolled();
    // Must be set before the loop handles Archive. In the foreground, as in the first test, the
    // same command records "archived" and no "exit".
    coordinator_->inBackground = true;
    runLoop({command("Archive")});
    EXPECT_EQ(display_->calls(), (std::vector<std::string>{"archived", "exit"}));
    EXPECT_TRUE(env_.log().contains("[EXIT] (PHONE-1)"));
}

TEST_F(LoopTest, AbortEndsARunningTestsWaitAndTheDeviceIsIdleAgain) {
    enrolled();
    VKRStubRule held;
    // This test never finishes by itself, so only the Abort command can end it and bring the third
    // report back to Idle.
    held.finish = VKRStubRule::Finish::OnlyCancelled;
    VKRStubTestControl::shared().setRule(3909, held);
    runLoop(
        {command("StartNewTest", Value::dictionary({{"testId", 3909}})), command("Abort"), command("Error")});
    EXPECT_EQ(reported(), (std::vector<std::string>{"Idle", "TestInProgress", "Idle"}));
    EXPECT_EQ(display_->calls().back(), "waiting");
}

} // namespace
} // namespace engine_test
