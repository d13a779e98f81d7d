// The presence checks' tests: a device root on the virtual clock in auto mode with one of the
// simulated devices installed (its description, its facts), the main loop running for the sample
// deliveries, the log at every level, and a presence test run synchronously as the profile runs it.
#pragma once

#include <DiagnosticsManagers/testing.h>
#include <VKRComponentPresenceTest.h>
#include <VKRDevice.h>
#include <VKRLogging.h>

#include <hardware/testing.h>
#include <registry/testing.h>
#include <testing/device_environment.h>
#include <testing/hardware_devices.h>

#include <dispatch/queue.h>

#include <gtest/gtest.h>

namespace presence_test {

using namespace Diagnostics;
using platform::Value;

class PresenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Queue::startMainLoopThread();
        Diagnostics::testing::setLogLevel(7);
        VKRCameraDescriptorReset();
    }
    void TearDown() override {
        EXPECT_EQ(hardware::Simulator::shared().openHandles(), 0u) << "hardware handles left open";
        EXPECT_EQ(registry::openHandleCount(), 0u) << "registry handles left open";
    }
    static void VKRCameraDescriptorReset();

    void install(const std::string &device) {
        ASSERT_TRUE(testing_hardware::installDevice(device).ok()) << device;
    }

    // One run of 2749 with these predicates; answers its record.
    std::shared_ptr<VKRResultsObject> run(Value predicates,
                                          std::shared_ptr<VKRComponentPresenceTest> test = nullptr) {
        if (!test)
            test = std::make_shared<VKRComponentPresenceTest>();
        test->setUp(2749, device_, Value::dictionary({{"predicates", std::move(predicates)}}), nullptr);
        test->start();
        return test->dovrelResults();
    }
    static int status(const std::shared_ptr<VKRResultsObject> &record) {
        return static_cast<int>(record->testStatus().value_or(Value(-99)).asInt64().value_or(-99));
    }
    bool logged(std::string_view text) { return env_.log().contains(text); }

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::VirtualAuto};
    std::shared_ptr<VKRDevice> device_ = std::make_shared<VKRDevice>(std::string("PHONE-1"));
};

} // namespace presence_test
