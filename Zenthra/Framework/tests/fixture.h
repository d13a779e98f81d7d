// The test environment (a fresh device root, the real clock, a log capture; the registered seams,
// security's among them, reset when it ends) for every test of the sign-on library's lower layers,
// with the logging cache, home access and system version back to their defaults.
#pragma once

#include <ZTFLog.h>
#include <ZTFUtilities.h>

#include <security/testing.h>
#include <testing/device_environment.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

class ZTFTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        capture().clear();
    }
    void TearDown() override { reset(); }

    // The messages of the captured ZTFLog entries, in order (the part before " <sender:").
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto &text : log_.texts()) {
            auto colon = text.find(": ");
            auto tail = text.rfind(" <");
            if (colon == std::string::npos || tail == std::string::npos || tail < colon)
                continue;
            out.push_back(text.substr(colon + 2, tail - colon - 2));
        }
        return out;
    }

    testing_support::LogCapture &capture() { return log_; }
    testing_support::TempDeviceRoot &root() { return env_.root(); }

private:
    static void reset() {
        ZTFLogSettingsResetCacheForTesting();
        ZTFSetHomedirAccess(true);
        ZTFSystemVersionResetForTesting();
    }

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Real};
    testing_support::LogCapture &log_ = env_.log();
};
