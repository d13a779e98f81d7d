// The device-identity services: defaults without a state file, the build kind, and scripted
// recertifications taken one a call and counted.
#include <deviceidentity/device_identity.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

class DeviceIdentityTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

TEST_F(DeviceIdentityTest, ScriptedRecertificationsAreTakenInTurn) {
    EXPECT_EQ(deviceidentity::buildKind(), 0);
    EXPECT_EQ(deviceidentity::recertifyDevice(), 1);
    ASSERT_TRUE(deviceidentity::control::setBuildKind(1).ok());
    ASSERT_TRUE(deviceidentity::control::scriptRecertification({0, 5}).ok());
    EXPECT_EQ(deviceidentity::buildKind(), 1);
    EXPECT_EQ(deviceidentity::recertifyDevice(), 0);
    EXPECT_EQ(deviceidentity::recertifyDevice(), 5);
    EXPECT_EQ(deviceidentity::recertifyDevice(), 1);
    EXPECT_EQ(deviceidentity::control::recertifyCount(), 4);
}

} // namespace
