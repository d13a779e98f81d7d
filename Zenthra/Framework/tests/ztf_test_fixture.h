// A fresh device root and a log capture for every test of the sign-on library's lower layers, with
// the logging cache, home access and security seams back to their defaults.
#pragma once

#include <ZTFLog.h>
#include <ZTFUtilities.h>

#include <security/testing.h>
#include <testing/log_capture.h>
#include <testing/temp_device_root.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

class ZTFTest : public testing_support::TempDeviceRootFixture {
protected:
    void SetUp() override {
        TempDeviceRootFixture::SetUp();
        reset();
        capture_ = std::make_unique<testing_support::LogCapture>();
    }
    void TearDown() override {
        capture_.reset();
        reset();
        TempDeviceRootFixture::TearDown();
    }

    // The messages of the captured ZTFLog entries, in order (the part before " <sender:").
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto &text : capture_->texts()) {
            auto colon = text.find(": ");
            auto tail = text.rfind(" <");
            if (colon == std::string::npos || tail == std::string::npos || tail < colon)
                continue;
            out.push_back(text.substr(colon + 2, tail - colon - 2));
        }
        return out;
    }

    testing_support::LogCapture &capture() { return *capture_; }

private:
    static void reset() {
        ZTFLogSettingsResetCacheForTesting();
        ZTFSetHomedirAccess(true);
        ZTFSystemVersionResetForTesting();
        platform::security::testkit::reset();
    }
    std::unique_ptr<testing_support::LogCapture> capture_;
};
