// A test's device with its fact files, written as property lists.
#pragma once

#include <testing/device_environment.h>

#include <foundation/plist.h>
#include <foundation/value.h>

#include <gtest/gtest.h>

#include <string>

namespace tessivo_test {

class FactsTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;

    testing_support::TempDeviceRoot &root() { return env_.root(); }
    void writeList(const char *devicePath, const platform::Value &list) {
        auto xml = platform::plist::writeXML(list);
        ASSERT_TRUE(xml.ok());
        root().writeFile(devicePath, *xml);
    }
};

} // namespace tessivo_test
