// The system-version string: name, version and build as the dictionary holds them, "(null)" for
// what it lacks.
#include <FaultledgerSupport/system_version.h>

#include <foundation/process.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

class SystemVersionTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

TEST_F(SystemVersionTest, NameVersionAndBuildOfTheDictionary) {
    // The build holds a quote and a backslash, which must come through unchanged; the expected
    // text only escapes them for C++.
    env_.root().writeFile(platform::process::kSystemVersionPath, R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>ProductName</key><string>Corvane OS</string>
<key>ProductVersion</key><string>9.1</string><key>ProductBuildVersion</key><string>21A"\5</string></dict></plist>)");
    EXPECT_EQ(GetSystemVersion(), "Corvane OS 9.1 (21A\"\\5)");
    // Replacing the dictionary within one test also shows that the string is built anew on each
    // call. The missing build keeps the format's own parentheses, hence "((null))".
    env_.root().writeFile(platform::process::kSystemVersionPath, R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>ProductName</key><string>Corvane OS</string></dict></plist>)");
    EXPECT_EQ(GetSystemVersion(), "Corvane OS (null) ((null))");
}

} // namespace
