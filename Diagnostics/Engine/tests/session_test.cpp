// The start steps of a session against the stand-in: enrolment (its rows, refusals, missing keys,
// one retry), the profile, the loops they start, and the network-error routine.
#include "fixture.h"

#include <net/url_error.h>

namespace engine_test {
namespace {

using testing_diagserver::envelopeReply;
using testing_http::Fault;

// Starts a test directly at the enrolment step. enrollDevices is called on a phone already in
// SessionStarted, so these tests skip startWithSessionID and the agreement to the terms.
class SessionTest : public EngineTest {
protected:
    void started() { phone_->state = kVKRDeviceStateSessionStarted; }
};

TEST_F(SessionTest, ThePhoneIsEnrolledAsPrimaryProfiledAndGetsItsLoop) {
    started();
    // The three steps depend on each other: enrolment gives the phone its ID and the Enrolled
    // state, profiling moves it on to Idle, and only then is its loop started.
    ASSERT_TRUE(coordinator_->enrollDevices());
    EXPECT_EQ(phone_->deviceID(), kPhoneID);
    EXPECT_EQ(phone_->state, kVKRDeviceStateEnrolled);
    auto enrolments = server_->enrollments();
    ASSERT_EQ(enrolments.size(), 1u);
    EXPECT_THAT(enrolments[0].description(), ::testing::HasSubstr("primaryDevice"));
    ASSERT_TRUE(coordinator_->profileDevices());
    EXPECT_EQ(phone_->state, kVKRDeviceStateIdle);
    auto profiles = server_->profiles();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_THAT(profiles[0].description(), ::testing::HasSubstr("Phone12,1"));
    // The script is set before the loop starts so that its first status report already gets an
    // answer. Archive ends the loop, which is why waitForLoops can return true within its minute.
    server_->scriptStatus(kPhoneID, {command("Archive")});
    coordinator_->startRunLoops();
    ASSERT_TRUE(coordinator_->waitForLoops(std::chrono::minutes(1)));
    EXPECT_EQ(phone_->state, kVKRDeviceStateArchived);
    EXPECT_EQ(display_->calls().front(), "waiting");
}

TEST_F(SessionTest, ARefusedDeviceFailsTheEnrolmentOnTheFailureScreen) {
    started();
    // The refusal goes by serial number because the phone has no device ID until an enrolment
    // succeeds.
    server_->refuseSerial(kPhoneSerial);
    EXPECT_FALSE(coordinator_->enrollDevices());
    EXPECT_EQ(phone_->state, kVKRDeviceStateFailed);
    EXPECT_EQ(display_->count("failure:This device could not be enrolled in the diagnostics session."), 1u);
    EXPECT_TRUE(env_.log().contains("[ERROR] Could not enroll devices:"));
    // A phone in Failed gets no loop, so starting the loops after a failed enrolment must leave
    // the running count at zero.
    coordinator_->startRunLoops();
    EXPECT_EQ(coordinator_->runningLoops(), 0u);
}

TEST_F(SessionTest, AReplyWithoutTheDevicesKeyFailsLikeANull) {
    started();
    // The envelope itself reports NoError and the devices dictionary is present but empty. The
    // failure can therefore only come from looking up this phone's entry.
    server_->answer(Route::Enroll,
                    envelopeReply("NoError", Value::dictionary({{"devices", Value::dictionary()}})));
    EXPECT_FALSE(coordinator_->enrollDevices());
    EXPECT_EQ(phone_->deviceID(), std::nullopt);
    EXPECT_EQ(phone_->state, kVKRDeviceStateFailed);
}

// The request counts are cumulative. One fault gives a failure and a successful retry, 2 in all;
// two faults use up both tries, making 4; the server's own error is not tried again and adds just
// one, making 5.
TEST_F(SessionTest, ATransportErrorAtEnrolmentIsRetriedOnceAndARefusalIsNot) {
    started();
    server_->fault(Route::Enroll, Fault::reset());
    EXPECT_TRUE(coordinator_->enrollDevices());
    EXPECT_EQ(server_->requests(Route::Enroll).size(), 2u);
    server_->fault(Route::Enroll, Fault::reset(), 2);
    // The earlier calls have moved the phone out of SessionStarted, so the state is put back
    // before each new enrolment.
    phone_->state = kVKRDeviceStateSessionStarted;
    EXPECT_FALSE(coordinator_->enrollDevices());
    EXPECT_EQ(server_->requests(Route::Enroll).size(), 4u);
    server_->answer(Route::Enroll, envelopeReply("InternalError"));
    phone_->state = kVKRDeviceStateSessionStarted;
    EXPECT_FALSE(coordinator_->enrollDevices());
    EXPECT_EQ(server_->requests(Route::Enroll).size(), 5u);
}

TEST_F(SessionTest, ANullInTheProfileReplyFailsEveryDevice) {
    started();
    ASSERT_TRUE(coordinator_->enrollDevices());
    // Set after enrolment, so that the enrolment passes and the refusal first shows in the profile
    // reply.
    server_->refuseDevice(kPhoneID);
    EXPECT_FALSE(coordinator_->profileDevices());
    EXPECT_EQ(phone_->state, kVKRDeviceStateFailed);
    EXPECT_EQ(display_->count("failure:This device's profile could not be sent to the diagnostics server."),
              1u);
}

TEST_F(SessionTest, TheNetworkRoutineRetriesAtOnceAfterTenSecondsOrWhenTheNetworkIsBack) {
    int runs = 0;
    // Code 0 means no error, and the retry block must not run at all.
    coordinator_->checkNetworkError(0, [&] { ++runs; });
    EXPECT_EQ(runs, 0);
    auto start = platform::Clock::monotonic();
    // A code that is not a network error, such as -1051, is retried at once, so the clock must not
    // have moved.
    coordinator_->checkNetworkError(-1051, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(platform::Clock::monotonic(), start);
    // No loss of the network has been reported yet, so the routine waits ten seconds before the
    // retry. The exact comparison relies on a test clock that advances by the waits alone.
    coordinator_->checkNetworkError(platform::net::URLErrorNotConnectedToInternet, [&] { ++runs; });
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(platform::Clock::monotonic() - start, std::chrono::seconds(10));

    // With the network reported down, the routine waits for a change instead of the ten seconds.
    // The change has to be queued first, because checkNetworkError blocks this thread until it
    // arrives.
    coordinator_->reachabilityChanged(0);
    auto down = platform::Clock::monotonic();
    platform::Queue::global()->asyncAfter(std::chrono::seconds(30),
                                          [this] { coordinator_->reachabilityChanged(2); });
    coordinator_->checkNetworkError(-1001, [&] { ++runs; });
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(platform::Clock::monotonic() - down, std::chrono::seconds(30));
    // The whole call list is compared, which also proves that the two earlier retries showed no
    // prompt.
    EXPECT_EQ(display_->calls(), (std::vector<std::string>{"disconnect:0", "reconnect"}));
}

TEST_F(SessionTest, OneChangeFreesEveryWaiterAndThePromptHidesOnce) {
    coordinator_->reachabilityChanged(0);
    // Atomic because the blocks on the global queue increment it while the test thread polls it.
    std::atomic<int> freed{0};
    for (int i = 0; i < 2; ++i)
        platform::Queue::global()->async([&] {
            coordinator_->showNetworkDetectionViewControllerForType(kVKRNetworkTypeAny);
            ++freed;
        });
    // Both prompts must be up before the network returns; otherwise a late block might find the
    // network back and never wait, and the test would not cover two waiters.
    while (display_->count("disconnect:0") < 2)
        platform::Clock::sleepFor(std::chrono::milliseconds(100));
    coordinator_->reachabilityChanged(1);
    // The blocks hold freed by reference, so the test may not return before both have counted
    // themselves.
    while (freed < 2)
        platform::Clock::sleepFor(std::chrono::milliseconds(100));
    EXPECT_EQ(display_->count("reconnect"), 1u);
}

// The old session's loop waits for Wi-Fi to upload a file; the new identifier wakes it, it returns
// without uploading or touching the device, and only then is the phone enrolled again.
TEST_F(SessionTest, ASecondIdentifierStartsOverOnceTheOldLoopHasReturned) {
    VKRStubRule file;
    file.fileBytes = 64;
    VKRStubTestControl::shared().setRule(3909, file);
    // One script serves both sessions in order: the old loop takes the first two commands, and
    // Archive is left for the new one.
    server_->scriptStatus(kPhoneID, {Value::dictionary({{"command", "StartNewTest"}, {"testId", 3909}}),
                                     command("SendTestResults"), command("Archive")});
    // Reachability 2 satisfies a wait for any network, as in the network routine's test, but not
    // the upload, which prompts with disconnect:1.
    coordinator_->reachabilityChanged(2);
    coordinator_->startWithSessionID(std::string("S-1"));
    coordinator_->didAgreeToTermsAndConditionsWithMultipleDevices(false);
    // The second identifier must arrive while the old loop is blocked in its Wi-Fi wait, and the
    // prompt is the sign that it is.
    while (display_->count("disconnect:1") < 1)
        platform::Clock::sleepFor(std::chrono::milliseconds(100));

    coordinator_->startWithSessionID(std::string("S-2"));
    EXPECT_EQ(phone_->state, kVKRDeviceStateSessionStarted);
    coordinator_->didAgreeToTermsAndConditionsWithMultipleDevices(false);
    ASSERT_TRUE(coordinator_->waitForLoops(std::chrono::minutes(2)));
    EXPECT_EQ(server_->enrollments().size(), 2u);
    EXPECT_THAT(server_->uploads(), ::testing::IsEmpty());
    // The first Idle receives StartNewTest and TestCompleted receives SendTestResults, both in the
    // old session. The last Idle belongs to the new loop and receives Archive. An old loop that
    // carried on would add a report here.
    EXPECT_EQ(reported(), (std::vector<std::string>{"Idle", "TestCompleted", "Idle"}));
    EXPECT_EQ(phone_->state, kVKRDeviceStateArchived);
    // Reachability has not changed since the prompt appeared, so it is the new identifier that
    // takes it down, once.
    EXPECT_EQ(display_->count("reconnect"), 1u);
}

} // namespace
} // namespace engine_test
