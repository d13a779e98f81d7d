// The test environment (a fresh device root, the real clock, a log capture; the registered seams,
// security's and the toolkit's among them, reset when it ends) with the library's log at the DEBUG
// setting, for the sign-on library's key-store, settings, token and flow tests.
#pragma once

#include <ZTFLog.h>
#include <ZTFUtilities.h>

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
        reset();
        ASSERT_TRUE(platform::preferences::setValue(kZTFLogPreferencesKeyLogLevel, platform::Value(5),
                                                    kZTFLogPreferencesAppID));
        capture().clear();
    }
    void TearDown() override { reset(); }

    // The messages of the captured entries, in order.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto &text : log_.texts()) {
            auto colon = text.find(": ");
            auto tail = text.rfind(" <");
            if (colon != std::string::npos && tail != std::string::npos && tail > colon)
                out.push_back(text.substr(colon + 2, tail - colon - 2));
        }
        return out;
    }
    size_t countMessages(std::string_view prefix) const {
        size_t n = 0;
        for (const auto &m : messages())
            n += m.rfind(prefix, 0) == 0;
        return n;
    }
    testing_support::LogCapture &capture() { return log_; }
    testing_support::TempDeviceRoot &root() { return env_.root(); }

private:
    static void reset() {
        ZTFLogSettingsResetCacheForTesting();
        ZTFSetHomedirAccess(true);
    }

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Real};
    testing_support::LogCapture &log_ = env_.log();
};
