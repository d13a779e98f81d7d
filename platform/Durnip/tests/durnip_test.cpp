// The app-lifecycle service against gantreyd in the test's process: opening applications, the
// application side's check-in and pid, and process assertions.
#include <Durnip/application_check_in.h>
#include <Durnip/process_assertion.h>
#include <Durnip/system_service.h>

#include <gantreyd/client.h>
#include <gantreyd/testing.h>

#include <appregistry/registry.h>

#include <dispatch/semaphore.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <mutex>

using namespace Durnip;
using platform::Value;

namespace {

// The environment is declared before the daemon, so it is set up first and torn down last, and the
// daemon runs wholly inside it.
class DurnipTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    gantreyd::testkit::InProcessGantreyd daemon_;

    // Turns the asynchronous open into a blocking one. The callback may capture the locals by
    // reference because this frame stays until the callback has signalled.
    std::optional<platform::Error> open(const std::string &identifier, Value options = Value::dictionary()) {
        platform::Semaphore done;
        std::optional<platform::Error> outcome;
        DRPSystemService::sharedService()->openApplication(identifier, options,
                                                           [&](std::optional<platform::Error> e) {
                                                               // Stored before the signal, since the waiting thread
                                                               // reads it as soon as it wakes.
                                                               outcome = std::move(e);
                                                               done.signal();
                                                           });
        done.wait();
        return outcome;
    }
    Value status() { return gantreyd::Client::shared().call(gantreyd::StatusRequest{}).value_or(Value()); }
    // A failed ASSERT_TRUE returns only from this helper; the calling test carries on, marked as
    // failed.
    void deny(gantreyd::DenyRequest::Kind kind, const char *identifier) {
        ASSERT_TRUE(gantreyd::Client::shared().call(gantreyd::DenyRequest{kind, identifier, true}));
    }
};

// Takes one installed application through success and denial, with an unknown identifier in
// between, and checks the error number that comes back for each.
TEST_F(DurnipTest, OpeningAnApplicationAnswersOnceWithItsError) {
    gantreyd::testkit::installRecords(
        {gantreyd::testkit::testRecord("com.corvane.Maps", "com.corvane.Maps.launch")});
    gantreyd::testkit::LaunchServiceRecorder maps("com.corvane.Maps.launch");
    EXPECT_FALSE(
        open("com.corvane.Maps", Value::dictionary({{DRPOpenApplicationOptionKeyActivateSuspended, true}})));
    ASSERT_EQ(maps.received().size(), 1u);
    // The option has to come through openApplication and gantreyd unchanged, under the "Launch"
    // key of the message the application receives.
    EXPECT_EQ(maps.received()[0]["Launch"][DRPOpenApplicationOptionKeyActivateSuspended], Value(true));

    auto missing = open("com.corvane.Nowhere");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->is(kDRPErrorDomain, ENOENT)) << missing->description();

    // The same application opened a moment ago, so EPERM here can come only from the denial and
    // not from a missing record.
    deny(gantreyd::DenyRequest::Kind::Launch, "com.corvane.Maps");
    auto denied = open("com.corvane.Maps");
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->code(), EPERM);
}

// This process plays both parts: it checks in as the application and asks for launches through the
// service.
TEST_F(DurnipTest, ACheckedInApplicationRunsAndTakesItsLaunches) {
    auto other = gantreyd::testkit::testRecord("com.corvane.Other", "com.corvane.Other.launch");
    // Names a program other than the one running this test, which is what gets the later check-in
    // for this record refused with EPERM.
    other.executable = "SomeoneElse";
    gantreyd::testkit::installRecords(
        {gantreyd::testkit::testRecord("com.corvane.Stand", "com.corvane.Stand.launch", {"stand"}), other});
    auto service = DRPSystemService::sharedService();
    // Installed but not yet checked in: the pid is 0, not -1, because gantreyd did answer.
    EXPECT_EQ(service->pidForApplication("com.corvane.Stand"), 0);

    // The handler runs on the "stand" queue while the test reads on its own thread, hence the lock
    // around the vector.
    std::mutex mutex;
    std::vector<DRPLaunchRequest> requests;
    auto checkIn = DRPApplicationCheckIn::start("com.corvane.Stand", platform::Queue::serial("stand"),
                                                [&](const DRPLaunchRequest &r) {
                                                    std::lock_guard lock(mutex);
                                                    requests.push_back(r);
                                                    return 0;
                                                });
    ASSERT_TRUE(checkIn.ok()) << checkIn.error().description();
    EXPECT_EQ(service->pidForApplication("com.corvane.Stand"), ::getpid());

    // open() returns once the launch has been answered, and the answer follows the handler, so the
    // request is already in the vector when it is checked.
    EXPECT_FALSE(open("com.corvane.Stand"));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_TRUE(requests[0].options);
        EXPECT_FALSE(requests[0].url);
    }

    // Only the application's own program may check in for it, and only for an installed record.
    auto forged = DRPApplicationCheckIn::start("com.corvane.Other", platform::Queue::serial("other"),
                                               [](const DRPLaunchRequest &) { return 0; });
    ASSERT_FALSE(forged.ok());
    EXPECT_EQ(forged.error().code(), EPERM);
    // The refused check-in must leave nothing behind that makes the application look as if it were
    // running.
    EXPECT_EQ(service->pidForApplication("com.corvane.Other"), 0);
    EXPECT_FALSE(DRPApplicationCheckIn::start("com.corvane.Nowhere", platform::Queue::serial("n"),
                                              [](const DRPLaunchRequest &) { return 0; })
                     .ok());
}

// Covers an installed application, an unknown one and one that is installed but denied; only the
// first may be granted.
TEST_F(DurnipTest, AssertionsAreGrantedForInstalledApplicationsUnlessDenied) {
    gantreyd::testkit::installRecords({gantreyd::testkit::testRecord("com.corvane.Maps"),
                                       gantreyd::testkit::testRecord("com.corvane.Kept")});
    deny(gantreyd::DenyRequest::Kind::Assertion, "com.corvane.Kept");
    struct Case {
        const char *identifier;
        bool granted;
    } cases[] = {{"com.corvane.Maps", true}, {"com.corvane.Nowhere", false}, {"com.corvane.Kept", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.identifier);
        platform::Semaphore answered;
        // Starts as the opposite of what is expected, so the check below passes only if the
        // handler really wrote its answer.
        bool granted = !c.granted;
        std::string queue;
        DRPProcessAssertion assertion(c.identifier, 3, 4, "com.corvane.Maps.launchFromPellit", [&](bool g) {
            granted = g;
            queue = platform::Queue::current() ? platform::Queue::current()->label() : "";
            answered.signal();
        });
        // The handler writes to locals of this loop pass, so the pass must not end before it has
        // signalled.
        answered.wait();
        EXPECT_EQ(granted, c.granted);
        EXPECT_EQ(queue, "com.corvane.durnip.service");
        // The state is updated before the handler is called, so isValid() already agrees with the
        // answer here.
        EXPECT_EQ(assertion.isValid(), c.granted);
        // Each pass invalidates its assertion, so a granted one is alone in the list and a refused
        // one leaves the list empty.
        EXPECT_EQ(status()["assertions"].size(), c.granted ? 1u : 0u);
        assertion.invalidate();
        EXPECT_FALSE(assertion.isValid());
    }
    // Invalidations reach gantreyd in order behind the later calls.
    EXPECT_EQ(status()["assertions"].size(), 0u);
    // The counts are running totals that invalidation does not lower: one grant for Maps, and two
    // denials for Nowhere and Kept.
    EXPECT_EQ(status()["counts"]["assertions"].asInt64(), 1);
    EXPECT_EQ(status()["counts"]["assertionsDenied"].asInt64(), 2);
}

} // namespace
