// The key-rolling tests' environment: a device root whose trevad logs at debug level, and the text
// of the daemon's current log file.
#pragma once

#include <TrevadShared/logging.h>

#include <foundation/files.h>
#include <foundation/preferences.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <string>

class TrevadFixture : public ::testing::Test {
protected:
    TrevadFixture() {
        (void)platform::preferences::setValue("LogLevel", platform::Value(7), "com.corvane.trevad");
        trevad::initialize_logging("com.corvane.trevad");
    }
    // Everything logged so far, through the link to the current file.
    std::string logText() {
        auto bytes = platform::files::readFile(trevad::TVDLogFolder() + "/trevad.asl");
        return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
    }
    bool logged(std::string_view fragment) { return logText().find(fragment) != std::string::npos; }

    testing_support::DeviceEnvironment env_;
};
