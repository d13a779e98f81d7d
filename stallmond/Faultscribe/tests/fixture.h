// The report writers' fixture: a device root on an auto-advancing virtual clock, device properties
// and system-log lines written into it.
#pragma once

#include <Faultscribe/testing.h>

#include <Tessivo/testing.h>
#include <kernel/testing.h>

#include <foundation/log.h>

#include <testing/device_environment.h>
#include <testing/gate.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace faultscribe_tests {

// Prepares a device for a test by writing state to where the code under test looks for it:
// properties through the Tessivo test kit, files into the environment's root, log lines at the
// path the platform gives. The helpers return nothing, so a test calls them before it asks for a
// report. Tests that hold steps finish with the drain.
class ReportTest : public ::testing::Test {
protected:
    void setProperty(const char *key, platform::Value value) {
        // A fatal assertion leaves this helper only; the calling test runs on with the failure
        // recorded.
        ASSERT_TRUE(
            Tessivo::testkit::set(Tessivo::testkit::File::DeviceProperties, key, std::move(value)).ok());
    }
    void internalInstall() { setProperty("InternalBuild", platform::Value(true)); }
    // Appends, so repeated calls add up, and the folder is made first because opening the stream
    // would not create it.
    void writeSyslog(const std::vector<std::pair<pid_t, std::string>> &records) {
        std::filesystem::path path = platform::log::systemLogPath();
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::app);
        for (const auto &[pid, text] : records)
            out << platform::log::formatSystemLogLine(platform::Clock::now(), "app", pid,
                                                      platform::log::Level::Error, text);
    }
    // The values go into the XML unescaped, so they must not contain characters such as & or <.
    void systemVersion(const std::string &name, const std::string &version, const std::string &build) {
        env_.root().writeFile(
            "/System/Library/SystemVersion.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ProductName</key><string>" + name +
                "</string><key>ProductVersion</key><string>" + version +
                "</string><key>ProductBuildVersion</key><string>" + build + "</string></dict></plist>");
    }

    // Lets held steps through and waits until they ended, so no step outlives its gate.
    static void openAndDrain(std::initializer_list<testing_support::Gate *> gates) {
        // Every gate opens before the wait, as a step may still be held by a later one.
        for (auto *gate : gates)
            gate->open();
        testing_support::DeviceEnvironment::runUntilIdle();
    }

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::VirtualAuto};
};

} // namespace faultscribe_tests
