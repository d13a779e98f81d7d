// The Wi-Fi manager: loaded once, clients that cannot be made, the device count.
#include <wifi/manager.h>

#include <hardware/testing.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

using platform::Value;

// The steps share one test because the loaded state lasts for the process: the failing load has to
// come before the first successful one.
TEST(WifiManagerTest, LoadsOnceAndCountsDevices) {
    testing_support::DeviceEnvironment env;
    hardware::Simulator::shared().fail("wifi.load", 1);
    EXPECT_FALSE(wifi::ManagerClient::create());
    EXPECT_EQ(wifi::managerLoads(), 0u);
    hardware::Simulator::shared().load(Value::dictionary({{"wifi", Value::dictionary({{"devices", 2}})}}));
    {
        auto client = wifi::ManagerClient::create();
        ASSERT_TRUE(client);
        EXPECT_EQ(client->copyDevices().size(), 2u);
        EXPECT_EQ(hardware::Simulator::shared().openHandles("wifi.client"), 1u);
    }
    // This temporary client is destroyed at the end of the statement, so the open count below is
    // back to 0.
    EXPECT_TRUE(wifi::ManagerClient::create());
    EXPECT_EQ(wifi::managerLoads(), 1u);
    EXPECT_EQ(hardware::Simulator::shared().openHandles("wifi.client"), 0u);
    hardware::Simulator::shared().load(Value::dictionary({{"wifi", Value::dictionary({{"client", false}})}}));
    // The manager is already loaded, so the refusal comes from the description's "client" entry.
    EXPECT_FALSE(wifi::ManagerClient::create());
}

} // namespace
