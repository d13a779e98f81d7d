// A fresh device root, a log capture at the DEBUG setting, and the security seams reset, for the
// sign-on library's key-store and settings tests.
#pragma once

#include <ZTFLog.h>
#include <ZTFUtilities.h>

#include <foundation/preferences.h>
#include <security/testing.h>
#include <testing/log_capture.h>
#include <testing/temp_device_root.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// Each test gets its own device root, and the process-wide state is reset both before and after
// it, so tests do not depend on their order.
class ZTMTest : public testing_support::TempDeviceRootFixture {
protected:
    // The root comes first because the preference is written after it, and the capture starts
    // last, so it holds no entries from the setup.
    void SetUp() override {
        TempDeviceRootFixture::SetUp();
        reset();
        ASSERT_TRUE(platform::preferences::setValue(kZTFLogPreferencesKeyLogLevel, platform::Value(5),
                                                    kZTFLogPreferencesAppID));
        capture_ = std::make_unique<testing_support::LogCapture>();
    }
    // Undoes the setup in reverse. If the setup stopped early, capture_ is still null and
    // resetting it does nothing.
    void TearDown() override {
        capture_.reset();
        reset();
        TempDeviceRootFixture::TearDown();
    }

    // The messages of the captured entries, in order.
    std::vector<std::string> messages() const {
        // Keeps the text between the first ": " and the last " <", so "app: hello <Debug>" gives
        // "hello". Entries without both marks, in that order, are left out.
        std::vector<std::string> out;
        for (const auto &text : capture_->texts()) {
            auto colon = text.find(": ");
            auto tail = text.rfind(" <");
            if (colon != std::string::npos && tail != std::string::npos && tail > colon)
                out.push_back(text.substr(colon + 2, tail - colon - 2));
        }
        return out;
    }
    // rfind with position 0 can match only at the very start, so a prefix found later in a message
    // does not count.
    size_t countMessages(std::string_view prefix) const {
        size_t n = 0;
        for (const auto &m : messages())
            n += m.rfind(prefix, 0) == 0;
        return n;
    }
    testing_support::LogCapture &capture() { return *capture_; }

private:
    static void reset() {
        ZTFLogSettingsResetCacheForTesting();
        ZTFSetHomedirAccess(true);
        platform::security::testkit::reset();
    }
    std::unique_ptr<testing_support::LogCapture> capture_;
};
