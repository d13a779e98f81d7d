// The reachability monitor: the status of each set of flags for both kinds of monitor, changes
// posted from the notifier's run loop, and a change that finds its monitor gone.
#include "fixture.h"

#include <VKRReachability.h>

#include <dispatch/run_loop.h>

#include <foundation/notification_center.h>

namespace diagnostics_test {
namespace {

using namespace platform::net;

// Both functions are static and work on the flags alone, so this test needs neither a monitor nor
// a device environment.
TEST(ReachabilityFlags, StatusByFlagsForEachKindOfMonitor) {
    // For the internet monitor, a link without the reachable flag is never reachable, and the
    // cellular flag turns Wi-Fi into WWAN. A required connection cancels the result unless it
    // comes up on traffic or on demand, and required intervention cancels it again. The local
    // Wi-Fi monitor needs reachable and direct together, so plain "reachable" gives Wi-Fi in the
    // first column and nothing in the second.
    struct Case {
        const char *why;
        uint32_t flags;
        int network, localWiFi;
    } cases[] = {
        {"nothing", 0, kVKRNotReachable, kVKRNotReachable},
        {"reachable", kReachabilityFlagsReachable, kVKRReachableViaWiFi, kVKRNotReachable},
        {"reachable and direct", kReachabilityFlagsReachable | kReachabilityFlagsIsDirect,
         kVKRReachableViaWiFi, kVKRReachableViaWiFi},
        {"direct but not reachable", kReachabilityFlagsIsDirect, kVKRNotReachable, kVKRNotReachable},
        {"over cellular alone", kReachabilityFlagsReachable | kReachabilityFlagsIsWWAN, kVKRReachableViaWWAN,
         kVKRNotReachable},
        {"a connection required, neither on traffic nor on demand",
         kReachabilityFlagsReachable | kReachabilityFlagsConnectionRequired, kVKRNotReachable,
         kVKRNotReachable},
        {"a connection on traffic",
         kReachabilityFlagsReachable | kReachabilityFlagsConnectionRequired |
             kReachabilityFlagsConnectionOnTraffic,
         kVKRReachableViaWiFi, kVKRNotReachable},
        {"a connection on demand",
         kReachabilityFlagsReachable | kReachabilityFlagsConnectionRequired |
             kReachabilityFlagsConnectionOnDemand,
         kVKRReachableViaWiFi, kVKRNotReachable},
        {"on traffic but intervention required",
         kReachabilityFlagsReachable | kReachabilityFlagsConnectionRequired |
             kReachabilityFlagsConnectionOnTraffic | kReachabilityFlagsInterventionRequired,
         kVKRNotReachable, kVKRNotReachable},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VKRReachability::networkStatusForFlags(c.flags), c.network) << c.why;
        EXPECT_EQ(VKRReachability::localWiFiStatusForFlags(c.flags), c.localWiFi) << c.why;
    }
}

class ReachabilityTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    // The level is raised because the last test looks for a log line, which a lower maximum level
    // could hold back.
    void SetUp() override { Diagnostics::testing::setLogLevel(kVKRLogDebug); }
    // The simulated flags belong to network_testing and not to the fixture, so they would outlast
    // the test. Without the reset, flags set for one address could show up in the next test.
    void TearDown() override { network_testing::resetReachability(); }
};

TEST_F(ReachabilityTest, TheLocalWiFiMonitorCountsOnlyADirectLinkAndPostsItsChanges) {
    auto wifi = VKRReachability::reachabilityForLocalWiFi();
    ASSERT_TRUE(wifi);
    EXPECT_TRUE(wifi->localWiFiRef());
    // The two factories differ in the address they watch: the link-local network here, the zero
    // address for the internet monitor. Text that does not parse as an address gives a null
    // pointer instead of a monitor.
    EXPECT_EQ(wifi->reachabilityRef()->address(), "169.254.0.0");
    EXPECT_EQ(VKRReachability::reachabilityForInternetConnection()->reachabilityRef()->address(), "0.0.0.0");
    EXPECT_FALSE(VKRReachability::reachabilityWithAddress("not an address"));

    // Holds the sender of each notification, kept to compare identities and to count posts. The
    // pointers are never followed.
    std::vector<const void *> objects;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kVKRNetworkReachabilityChangedNotification, nullptr,
        [&](const platform::Notification &n) { objects.push_back(n.object); });
    ASSERT_TRUE(wifi->startNotifier());
    network_testing::setReachabilityFlags("169.254.0.0",
                                          kReachabilityFlagsReachable | kReachabilityFlagsIsWWAN);
    // Setting the flags does not post by itself; the change is delivered when this thread's run
    // loop runs. A pass of zero length handles what is pending and returns without waiting.
    platform::RunLoop::current().runInMode(platform::RunLoop::kDefaultMode, platform::Duration::zero(),
                                           false);
    // The monitor posts because the flags changed, not because its status did. Reachable over
    // cellular still means not reachable for local Wi-Fi, so an observer has to ask for the status
    // itself.
    EXPECT_EQ(objects, (std::vector<const void *>{wifi.get()}));
    EXPECT_EQ(wifi->currentReachabilityStatus(), kVKRNotReachable) << "cellular is no Wi-Fi link";
    network_testing::setReachabilityFlags("169.254.0.0",
                                          kReachabilityFlagsReachable | kReachabilityFlagsIsDirect);
    platform::RunLoop::current().runInMode(platform::RunLoop::kDefaultMode, platform::Duration::zero(),
                                           false);
    EXPECT_EQ(objects.size(), 2u);
    EXPECT_EQ(wifi->currentReachabilityStatus(), kVKRReachableViaWiFi);

    // The flags are changed after the stop and the loop is run once more, so a callback left
    // scheduled would raise the count to 3.
    wifi->stopNotifier();
    network_testing::setReachabilityFlags("169.254.0.0", 0);
    platform::RunLoop::current().runInMode(platform::RunLoop::kDefaultMode, platform::Duration::zero(),
                                           false);
    EXPECT_EQ(objects.size(), 2u) << "a stopped notifier posts nothing";
    // When the flags cannot be read at all, the status falls back to not reachable. This works on
    // a stopped monitor too, since the status can be asked for without a notifier.
    network_testing::failReachabilityFlags("169.254.0.0");
    EXPECT_EQ(wifi->currentReachabilityStatus(), kVKRNotReachable);
}

TEST_F(ReachabilityTest, AChangeThatFindsItsMonitorGoneStillPosts) {
    std::vector<const void *> objects;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kVKRNetworkReachabilityChangedNotification, nullptr,
        [&](const platform::Notification &n) { objects.push_back(n.object); });
    // The weak reference outlives the inner block while the shared pointer does not. By the time
    // the callback gets it, it can no longer be locked.
    std::weak_ptr<VKRReachability> gone;
    {
        auto monitor = VKRReachability::reachabilityForInternetConnection();
        gone = monitor;
    }
    // The callback is called directly, with no notifier or run loop involved, to reach the case of
    // a change that was already on its way when its monitor died.
    VKRReachability::reachabilityCallback(gone);
    // Exactly one notification goes out, and its object is null. Observers of this name must
    // therefore not assume that there is a monitor behind it.
    EXPECT_EQ(objects, (std::vector<const void *>{nullptr}));
    EXPECT_TRUE(env_.log().contains("info was NULL in ReachabilityCallback"));
}

} // namespace
} // namespace diagnostics_test
