// The stop function is found in the installed module and counted; without the module there is none.
#include <ubiquity/testing.h>
#include <ubiquity/ubiquity.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

class UbiquityTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

} // namespace

TEST_F(UbiquityTest, InstalledModuleStopsAndCounts) {
    ubiquity::testkit::installModule();
    auto stop = ubiquity::lookUpStopFunction();
    ASSERT_NE(stop, nullptr);
    stop();
    EXPECT_EQ(ubiquity::stopCount(), 1);
    EXPECT_EQ(ubiquity::lookUpCount(), 1);
}

TEST_F(UbiquityTest, RemovedModuleGivesNoFunction) {
    ubiquity::testkit::installModule();
    ubiquity::testkit::removeModule();
    EXPECT_EQ(ubiquity::lookUpStopFunction(), nullptr);
    EXPECT_EQ(ubiquity::lookUpCount(), 1);
}
