// The log tests' fixture: a device root with both general logs written from lines whose dates are
// day offsets from the virtual clock ("@-13d ...", as testing/diaglogs writes them), the archive
// folder made private, and a device.
#pragma once

#include <VKRDevice.h>
#include <VKRLogTestDevice.h>
#include <VKRLogUtilities.h>
#include <VKRLogging.h>

#include <Pakrel/testing.h>
#include <Tallyhold/testing.h>
#include <registry/testing.h>

#include <foundation/clock.h>
#include <foundation/date_format.h>
#include <foundation/files.h>

#include <testing/device_environment.h>
#include <testing/diaglogs.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace logtests {

using namespace platform;
using namespace Diagnostics;

class LogFixture : public ::testing::Test {
public:
    LogFixture() {
        VKRLog().setMaximumLevel(7);
        EXPECT_TRUE(files::createPrivateFolder(kVKRLogArchiveFolder).ok());
    }

    // Each "@<n>d" replaced with the date n days from now on the virtual clock.
    static std::string dated(const std::string &text) { return testing_diaglogs::datedText(text); }
    void writeLogs(const std::string &system, const std::string &mobile) {
        if (!system.empty())
            env_.root().writeFile(kVKRSystemGeneralLog, dated(system));
        if (!mobile.empty())
            env_.root().writeFile(kVKRMobileGeneralLog, dated(mobile));
    }

    testing_support::DeviceEnvironment env_;
    std::shared_ptr<VKRDevice> device_ = std::make_shared<VKRDevice>(std::string("SERIAL1"));
};

} // namespace logtests
