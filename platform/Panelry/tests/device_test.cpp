/*
 * Checks that the shared Device has defaults, that tests can replace them, and that reset() brings
 * them back.
 */
#include <Panelry/device.h>

#include <gtest/gtest.h>

namespace {

class DeviceTest : public ::testing::Test {
protected:
    // The device is one object for the process, so replaced facts would reach later tests.
    void TearDown() override { Panelry::Device::current().reset(); }
};

TEST_F(DeviceTest, FactsHaveDefaultsTestsCanReplace) {
    auto &device = Panelry::Device::current();
    auto own = device.identifierForVendor();
    ASSERT_TRUE(own);
    EXPECT_EQ(device.identifierForVendor(), own); // one identifier for the process

    device.setModel("Tablet");
    device.setSystemVersion("10.3.2");
    auto chosen = platform::UUID::random();
    device.setIdentifierForVendor(chosen);
    EXPECT_EQ(device.model(), "Tablet");
    EXPECT_EQ(device.systemVersion(), "10.3.2");
    EXPECT_EQ(device.identifierForVendor(), chosen);
    // An absent identifier is an answer of its own and does not fall back to the process's.
    device.setIdentifierForVendor(std::nullopt, false);
    EXPECT_EQ(device.identifierForVendor(), std::nullopt);

    device.reset();
    EXPECT_EQ(device.model(), "Phone");
    // The same identifier returns, not a new one.
    EXPECT_EQ(device.identifierForVendor(), own);
}

} // namespace
