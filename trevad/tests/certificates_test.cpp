// The identity rolls: the device certificate's deadline, recertification and its retry, builds on
// which the rolls do not apply, the account certificates and their agent, and the pairing keys.
#include "fixture.h"

#include <TrevadShared/certificates.h>

#include <Brevock/values.h>
#include <deviceidentity/device_identity.h>

#include <xpc/activity.h>
#include <xpc/jobs.h>
#include <xpc/notify.h>

#include <foundation/clock.h>
#include <foundation/preferences.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace trevad;
using platform::Value;
using platform::xpc::Activities;

// Runs the certificate and pairing key steps against scripted services and checks the status word,
// the log and the registered activities. Each test prepares a state, calls a step through onRoll,
// which runs it on the roll queue and then drains the work it left behind, and reads the result
// through field. The store and context are shared by all steps of a test, so a second call sees
// what the first one recorded. Registrations live outside the fixture and are cleared in TearDown.
class CertificatesTest : public TrevadFixture {
protected:
    void SetUp() override {
        store_.load();
        // Counts requested passes instead of starting one, so a test can tell how often a step
        // asked for more work.
        context_.startPass = [this] { ++passes_; };
        context_.rollQueue = platform::Queue::serial("test.roll");
    }
    // A step as the daemon runs it: on the roll queue, the activities' work queued behind it.
    template <typename F> void onRoll(F &&step) {
        // sync returns when the step has ended; work it queued for later needs the drain that
        // follows before anything is checked.
        context_.rollQueue->sync([&] { step(context_); });
        testing_support::DeviceEnvironment::runUntilIdle();
    }
    void TearDown() override { Activities::reset(); }
    bool registered(const char *name) {
        for (const auto &r : Activities::registrations())
            if (r.name == name)
                return true;
        return false;
    }
    void deadlineIn(double seconds) {
        // Puts the device certificate into the deadline-chosen state by hand. Just bits 20 and 21
        // are written, so 22 and 23 keep what an earlier roll left.
        store_.update([&](TrevadStatus &s) {
            setBits(s.word, 20, 21, 2);
            s.certificateDeadline = platform::Clock::now().secondsSinceReferenceDate + seconds;
        });
    }
    // Reads four bits starting at the given one: with bit 22 set and 20, 21 and 23 clear,
    // field(20) is 4.
    uint64_t field(int at) { return (store_.word() >> at) & 0xF; }
    StatusStore store_;
    TrevadContext context_{store_};
    int passes_ = 0;
};

TEST_F(CertificatesTest, ADeadlineIsChosenOnceWithinThirtyDays) {
    onRoll(rollDeviceCertificate);
    const auto s = store_.snapshot();
    // The delay is not fixed, so the test checks its bound and, below, that a second call keeps
    // the same deadline.
    EXPECT_LE(s.certificateDelay, kCertificateDelayBound);
    EXPECT_EQ(field(20), 2u);
    const double deadline = s.certificateDeadline;
    onRoll(rollDeviceCertificate);
    EXPECT_EQ(store_.snapshot().certificateDeadline, deadline) << "a chosen deadline stays";
    // A delay of 0 is due at once, so the daily activity is expected for a positive delay only.
    if (s.certificateDelay > 0) {
        EXPECT_TRUE(registered(kDailyActivity));
    }
}

TEST_F(CertificatesTest, ADueDeadlineRollsNowAndAFailureRetries) {
    deadlineIn(0);
    // One scripted result makes the first attempt fail; the second has no script and succeeds,
    // which also withdraws the retry activity.
    ASSERT_TRUE(deviceidentity::control::scriptRecertification({0}).ok());
    onRoll(rollDeviceCertificate);
    EXPECT_TRUE(logged("DEV CERT Failed, trying later"));
    EXPECT_TRUE(registered(kRetryActivity));
    onRoll(rollDeviceCertificate);
    EXPECT_EQ(field(20), 4u);
    EXPECT_FALSE(registered(kRetryActivity));
    // The failed attempt asked for no pass; the one counted here belongs to the success.
    EXPECT_EQ(passes_, 1);
    deadlineIn(100);
    // After the roll the field was 4, and deadlineIn turned it into 6 by setting bit 21 beside bit
    // 22. Writing all four bits brings it back to 2, deadline chosen and not rolled.
    store_.update([](TrevadStatus &s) { setBits(s.word, 20, 23, 2); });
    onRoll(rollDeviceCertificate);
    EXPECT_TRUE(logged("DEV CERT Roll, Not Time yet"));
    EXPECT_TRUE(registered(kDailyActivity));
}

TEST_F(CertificatesTest, OnAFlaggedBuildTheCertificatesDoNotApply) {
    ASSERT_TRUE(deviceidentity::control::setBuildKind(1).ok());
    onRoll(rollDeviceCertificate);
    // One device certificate step settles three fields: the messaging field at 36 and the account
    // field at 40 get 0xC too.
    EXPECT_EQ(field(20), 0xCu);
    EXPECT_EQ(field(36), 0xCu);
    EXPECT_EQ(field(40), 0xCu);
    EXPECT_TRUE(logged("DEV CERT Complete or not applicable"));
    EXPECT_EQ(deviceidentity::control::recertifyCount(), 0);
}

TEST_F(CertificatesTest, AccountCertificatesAreRenewedAndTheirAgentEnded) {
    store_.update([](TrevadStatus &s) { setBits(s.word, 20, 23, 4); });
    const auto user = platform::preferences::User::current();
    const auto host = platform::preferences::Host::current();
    // One entry is a dictionary that can be renewed; the other is plain text, to show that an odd
    // entry is passed over and kept.
    ASSERT_TRUE(platform::preferences::setValue(
                    "AuthCertificates",
                    Value::dictionary({{"one", Value::dictionary({{"Kind", "a"}})}, {"odd", Value("text")}}),
                    kAccountDomain, user, host)
                    .ok());
    // A real child stands in for the agent, so that the kill can be observed through waitpid.
    pid_t agent = ::fork();
    ASSERT_GE(agent, 0);
    if (agent == 0) {
        ::pause();
        ::_exit(0);
    }
    // The step finds the agent by its job name, so the child's process number has to be recorded
    // before the step runs.
    platform::xpc::jobs::recordStarted(kAccountAgentJob, agent);
    onRoll(rollAccountCertificates);
    int status = 0;
    ASSERT_EQ(::waitpid(agent, &status, 0), agent);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The child has been reaped and its number may be reused, so the job must no longer point at
    // it.
    platform::xpc::jobs::recordEnded(kAccountAgentJob);
    (void)platform::preferences::synchronize(kAccountDomain, user, host);
    auto stored = platform::preferences::copyValue("AuthCertificates", kAccountDomain, user, host);
    ASSERT_TRUE(stored);
    EXPECT_TRUE((*stored)["one"]["NextRenewalAttempt"].isDate());
    EXPECT_EQ(*(*stored)["odd"].asText(), "text");
    EXPECT_EQ(field(40), 4u);
}

TEST_F(CertificatesTest, PairingKeysFollowTheServicesState) {
    onRoll(rollPairingKeys);
    EXPECT_FALSE(logged("Pairing keys Roll Not yet.."));
    EXPECT_FALSE(logged("Pairing keys Roll in progress"));
    ASSERT_TRUE(
        Brevock::control::setValue(Brevock::kPairingDomain, Brevock::kPairingUpToDateKey, Value(1)).ok());
    for (int pass = 0; pass < 10; ++pass)
        onRoll(rollPairingKeys);
    // 3 means bits 24 and 25: the in-progress mark sets 25 and leaves 24 alone. A finished roll
    // would read 4.
    EXPECT_EQ(field(24), 3u);
    EXPECT_EQ(context_.observerRegistrations.load(), 1) << "one observer however many passes";
    // Anyone may post the name: with the service still rolling nothing is marked.
    ASSERT_EQ(platform::xpc::notify::post(Brevock::kRollDoneNotification),
              platform::xpc::notify::NOTIFY_STATUS_OK);
    testing_support::DeviceEnvironment::runUntilIdle();
    EXPECT_FALSE(bit(store_.word(), 26));
    // Unlike the bare post above, this changes the service's own state, so the observer finds the
    // roll done when it asks.
    ASSERT_TRUE(Brevock::control::rollDone().ok());
    testing_support::DeviceEnvironment::runUntilIdle();
    EXPECT_EQ(field(24), 4u);
    // No connection: nothing read.
    ASSERT_TRUE(Brevock::control::setConnectRefused(true).ok());
    // The field is 4 already; a refused connection must not take it back.
    onRoll(rollPairingKeys);
    EXPECT_EQ(field(24), 4u);
}

} // namespace
