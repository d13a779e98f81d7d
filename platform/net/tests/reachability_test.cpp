// Reachability flags and change callbacks as tests steer them, and the interface list: real,
// injected and unreadable.
#include <net/interfaces.h>
#include <net/reachability.h>

#include <gtest/gtest.h>

namespace {

using namespace platform;
using namespace platform::net;

// Sets reachability flags and the interface list through network_testing and checks what handles
// and networkInterfaces() then report. A flag change does not call back at once: it waits until
// the run loop runs in the mode the handle was scheduled in. The settings are not owned by a
// handle, so each test ends by restoring the normal state.
TEST(Reachability, TestFlagsReachScheduledHandlesOnTheirRunLoop) {
    EXPECT_EQ(NetworkReachability::createWithAddress("not-an-address"), nullptr);
    auto wifi = NetworkReachability::createWithAddress("169.254.0.0");
    auto other = NetworkReachability::createWithAddress("10.0.0.1");
    uint32_t flags = 0;
    ASSERT_TRUE(wifi->getFlags(&flags));
    EXPECT_EQ(flags, kReachabilityFlagsReachable | kReachabilityFlagsIsDirect);

    std::vector<uint32_t> seen;
    wifi->setCallback([&](NetworkReachability &, uint32_t f) { seen.push_back(f); });
    // Scheduled in the same mode as the first handle, so silence here shows that changes are
    // matched by address.
    other->setCallback([&](NetworkReachability &, uint32_t) { ADD_FAILURE() << "another address changed"; });
    const std::string mode = "net.reachability.test";
    wifi->scheduleWithRunLoop(RunLoop::current(), mode);
    other->scheduleWithRunLoop(RunLoop::current(), mode);

    network_testing::setReachabilityFlags("169.254.0.0", 0);
    RunLoop::current().runInMode(RunLoop::kDefaultMode, Duration(0), true);
    EXPECT_TRUE(seen.empty()) << "only in the scheduled mode";
    RunLoop::current().runInMode(mode, Duration(0), true);
    // The braces make one element with the value 0, so this expects exactly one callback, not an
    // empty list.
    EXPECT_EQ(seen, std::vector<uint32_t>{0});

    network_testing::failReachabilityFlags("169.254.0.0");
    // A failed read is reported by the return value, which keeps it apart from a successful read
    // of flags 0.
    EXPECT_FALSE(wifi->getFlags(&flags));
    wifi->unscheduleFromRunLoop(RunLoop::current(), mode);
    other->unscheduleFromRunLoop(RunLoop::current(), mode);
    network_testing::resetReachability();
    EXPECT_TRUE(wifi->getFlags(&flags));
}

TEST(Interfaces, HostListInjectedListAndUnreadable) {
    auto host = networkInterfaces();
    ASSERT_TRUE(host);
    EXPECT_TRUE(std::any_of(host->begin(), host->end(), [](const NetworkInterfaceEntry &e) {
        return e.family == NetworkInterfaceEntry::Family::IPv4 && e.address == "127.0.0.1";
    }));

    network_testing::setInterfaces(std::vector<NetworkInterfaceEntry>{
        {"en0", NetworkInterfaceEntry::Family::IPv4, "192.168.1.5", {}},
        {"en0", NetworkInterfaceEntry::Family::Link, "", {0x02, 0x00, 0x00, 0xaa, 0xbb, 0xcc}},
    });
    auto injected = networkInterfaces();
    ASSERT_TRUE(injected);
    ASSERT_EQ(injected->size(), 2u);
    EXPECT_EQ(injected->at(0).address, "192.168.1.5");
    // No list at all stands for an unreadable one, which differs from a list with no entries.
    network_testing::setInterfaces(std::nullopt);
    EXPECT_FALSE(networkInterfaces());
    network_testing::useHostInterfaces();
    EXPECT_TRUE(networkInterfaces());
}

} // namespace
