// The test environment (a fresh device root, the real clock, a log capture; the registered seams,
// security's, the toolkit's and the library's own caches among them, reset when it ends) with the
// library's log at the DEBUG setting, for the sign-on library's key-store, settings, token and flow
// tests.
#pragma once

#include <ZTFLog.h>
#include <ZTFUtilities.h>
#include <Zenthra/testing.h>

#include <Panelry/testing.h>
#include <foundation/preferences.h>
#include <security/testing.h>
#include <testing/device_environment.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

class ZTMTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::preferences::setValue(kZTFLogPreferencesKeyLogLevel, platform::Value(5),
                                                    kZTFLogPreferencesAppID));
        capture().clear();
    }

    // The messages of the captured entries, in order.
    std::vector<std::string> messages() const { return Zenthra::testkit::logMessages(log_); }
    size_t countMessages(std::string_view prefix) const {
        size_t n = 0;
        for (const auto &m : messages())
            n += m.rfind(prefix, 0) == 0;
        return n;
    }
    testing_support::LogCapture &capture() { return log_; }
    testing_support::TempDeviceRoot &root() { return env_.root(); }

private:
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Real};
    testing_support::LogCapture &log_ = env_.log();
};
