#include <Tessivo/device_property.h>

#include <testing/temp_device_root.h>

#include <gtest/gtest.h>

namespace {

using testing_support::TempDeviceRootFixture;

class DevicePropertyTest : public TempDeviceRootFixture {};

TEST_F(DevicePropertyTest, AnswersTheListedValueByKey) {
    root().writeFile(Tessivo::kDevicePropertiesPath,
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                     "<key>UniqueDeviceID</key><string>0123abcd</string><key>Other</key><integer>7</integer>"
                     "</dict></plist>");
    auto id = Tessivo::deviceProperty(Tessivo::kUniqueDeviceIDKey);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->textOr(), "0123abcd");
    EXPECT_EQ(Tessivo::deviceProperty("Other")->asInt64(), 7);
    EXPECT_FALSE(Tessivo::deviceProperty("Missing").has_value());
}

TEST_F(DevicePropertyTest, NoListOrAnUnreadableOneGivesNone) {
    EXPECT_FALSE(Tessivo::deviceProperty(Tessivo::kUniqueDeviceIDKey).has_value());
    root().writeFile(Tessivo::kDevicePropertiesPath, "not a property list");
    EXPECT_FALSE(Tessivo::deviceProperty(Tessivo::kUniqueDeviceIDKey).has_value());
    root().writeFile(Tessivo::kDevicePropertiesPath,
                     "<plist version=\"1.0\"><array><string>UniqueDeviceID</string></array></plist>");
    EXPECT_FALSE(Tessivo::deviceProperty(Tessivo::kUniqueDeviceIDKey).has_value());
}

} // namespace
