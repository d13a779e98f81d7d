// The test environment (a fresh device root, the real clock, a log capture; the registered seams,
// security's and the library's own among them, reset when it ends: the logging cache, home access
// and system version back to their defaults) for every test of the sign-on library's lower layers.
#pragma once

#include <ZTFLog.h>
#include <ZTFUtilities.h>
#include <Zenthra/testing.h>

#include <security/testing.h>
#include <testing/device_environment.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

class ZTFTest : public ::testing::Test {
protected:
    void SetUp() override { capture().clear(); }

    // The messages of the captured ZTFLog entries, in order.
    std::vector<std::string> messages() const { return Zenthra::testkit::logMessages(log_); }

    testing_support::LogCapture &capture() { return log_; }
    testing_support::TempDeviceRoot &root() { return env_.root(); }

private:
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Real};
    testing_support::LogCapture &log_ = env_.log();
};
