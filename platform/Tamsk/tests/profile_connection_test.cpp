// The profile connection: the roll held off and let go again (announced), and every call counted.
#include <Tamsk/profile_connection.h>

#include <devicestate/record_file.h>

#include <xpc/notify.h>

#include <dispatch/queue.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <atomic>

using namespace Tamsk;

namespace {

// Puts the state file into each condition in turn, by hand and then through the control functions,
// and checks the answer, the notification and the counters. The steps build on one another: the
// first needs a device root without a state file, and each file written by hand replaces the whole
// state, counters included.
class ProfileConnectionTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

TEST_F(ProfileConnectionTest, HeldOffUntilLetGoAndEveryCallCounted) {
    // Atomic because the handler runs on its own queue while the test's thread reads the number.
    std::atomic<int> posts{0};
    int token = 0;
    ASSERT_EQ(platform::xpc::notify::registerDispatch(
                  kTamskTrevadNotification, &token, platform::Queue::serial("tamsk"), [&](int) { ++posts; }),
              platform::xpc::notify::NOTIFY_STATUS_OK);
    auto connection = TamskProfileConnection::sharedConnection();
    EXPECT_EQ(connection, TamskProfileConnection::sharedConnection());

    struct Case {
        const char *name;
        const char *state; // nullptr: as the previous step left it
        bool expected;
    } cases[] = {
        {"no state file", nullptr, true},
        {"mistyped answer", "<key>TamskShouldDestroyOldKeybag</key><string>NO</string>", true},
        {"held off", "<key>TamskShouldDestroyOldKeybag</key><false/>", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.state)
            env_.root().writeFile(devicestate::kStatePath,
                                  std::string("<plist version=\"1.0\"><dict>") + c.state + "</dict></plist>");
        EXPECT_EQ(connection->shouldDestroyOldKeybag(), c.expected);
    }
    ASSERT_TRUE(control::setShouldDestroyOldKeybag(false).ok());
    EXPECT_FALSE(connection->shouldDestroyOldKeybag());
    // Lets pending deliveries run first, so that zero means nothing was posted and not merely that
    // nothing has arrived yet.
    testing_support::DeviceEnvironment::runUntilIdle();
    EXPECT_EQ(posts.load(), 0);

    ASSERT_TRUE(control::setShouldDestroyOldKeybag(true).ok());
    EXPECT_TRUE(connection->shouldDestroyOldKeybag());
    testing_support::DeviceEnvironment::runUntilIdle();
    EXPECT_EQ(posts.load(), 1);

    connection->notifyKeybagUpdated();
    connection->notifyKeybagUpdated();
    // The "held off" file wiped the earlier counts. Since then came that case's own call, one
    // after holding the roll off and one after letting it go: 3.
    auto counts = control::callCounts();
    // Counted since the last file written by hand.
    EXPECT_EQ(counts["shouldDestroyOldKeybag"], 3);
    EXPECT_EQ(counts["notifyKeybagUpdated"], 2);
    // The handler refers to the local counter, so the registration must end before the counter
    // goes out of scope.
    platform::xpc::notify::cancel(token);
}

} // namespace
