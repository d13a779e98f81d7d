// The support library's report calls: the safe-logging call, the carry-device query and the holds
// and answers tests put in front of them and of the thermal reads.
#include <FaultledgerSupport/report_calls.h>
#include <FaultledgerSupport/report_support.h>
#include <FaultledgerSupport/testing.h>

#include <Tessivo/testing.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

namespace testkit = FaultledgerSupport::testkit;

class ReportCallsTest : public ::testing::Test {
protected:
    // Its end resets the seams, so holds and answers do not reach the next test.
    testing_support::DeviceEnvironment env_;
};

TEST_F(ReportCallsTest, LogSafelyRunsTheBlockAndSwallowsWhatItThrows) {
    int runs = 0;
    FLSLogSafely([&] { ++runs; });
    FLSLogSafely([&] {
        // Counted before the throw, so the total of 2 shows that the throwing block did run; the
        // null block adds nothing.
        ++runs;
        throw std::runtime_error("log line failed");
    });
    FLSLogSafely(nullptr);
    EXPECT_EQ(runs, 2);
}

// The text "YES" and the integer 1 must both answer false: the property is not converted to a
// boolean.
TEST_F(ReportCallsTest, CarryDeviceAnswersOnlyABooleanTrueProperty) {
    struct Case {
        const char *name;
        std::optional<platform::Value> property;
        bool expected;
    };
    const Case cases[] = {
        {"missing", std::nullopt, false},
        {"true", platform::Value(true), true},
        {"false", platform::Value(false), false},
        {"a text", platform::Value("YES"), false},
        {"an integer", platform::Value(int64_t{1}), false},
    };
    for (const auto &c : cases) {
        // Each case sets or removes the same key, so it does not depend on what the case before it
        // left behind.
        if (c.property)
            ASSERT_TRUE(Tessivo::testkit::set(Tessivo::testkit::File::DeviceProperties,
                                              kFLSCarryDeviceWithStallmonEnabledKey, *c.property)
                            .ok());
        else
            (void)Tessivo::testkit::remove(Tessivo::testkit::File::DeviceProperties,
                                           kFLSCarryDeviceWithStallmonEnabledKey);
        EXPECT_EQ(IsCarryDeviceWithStallmonEnabled(), c.expected) << c.name;
    }
}

TEST_F(ReportCallsTest, SetAnswersReplaceTheDevicesOwnUntilReset) {
    testkit::setCarryDeviceWithStallmonEnabled(true);
    testkit::setThermalLevel(3);
    testkit::setThermalSensors(std::vector<int64_t>{41, 7});
    EXPECT_TRUE(IsCarryDeviceWithStallmonEnabled());
    EXPECT_EQ(FLSThermalNotificationLevel(), 3);
    EXPECT_EQ(FLSThermalSensorValues(), (std::vector<int64_t>{41, 7}));
    // Replaces the list with a set none, which must answer as a device without sensors.
    testkit::setThermalSensors(std::nullopt);
    EXPECT_FALSE(FLSThermalSensorValues());

    testkit::reset();
    // With the answers gone the calls read the device again, where the property and the state are
    // absent, hence false, 0 and none.
    EXPECT_FALSE(IsCarryDeviceWithStallmonEnabled());
    EXPECT_EQ(FLSThermalNotificationLevel(), 0);
    EXPECT_FALSE(FLSThermalSensorValues());
}

// Every call is made on a second thread, since it blocks at its gate while the test thread looks
// at it.
TEST_F(ReportCallsTest, EachCallWaitsAtItsGateUntilItOpens) {
    struct Case {
        const char *name;
        void (*hold)(testing_support::Gate *);
        std::function<void()> call;
    };
    const Case cases[] = {
        {"log safely", testkit::holdLogSafely, [] { FLSLogSafely([] {}); }},
        {"carry device", testkit::holdCarryDevice, [] { (void)IsCarryDeviceWithStallmonEnabled(); }},
        {"thermal level", testkit::holdThermalLevel, [] { (void)FLSThermalNotificationLevel(); }},
        {"thermal sensors", testkit::holdThermalSensors, [] { (void)FLSThermalSensorValues(); }},
    };
    for (const auto &c : cases) {
        testing_support::Gate gate;
        c.hold(&gate);
        std::atomic<bool> done{false};
        std::thread caller([&] {
            c.call();
            done = true;
        });
        // Waiting for the arrival gives the next check its meaning: the call is known to be at the
        // gate, not merely late to start.
        ASSERT_TRUE(gate.waitForArrivals(1)) << c.name;
        EXPECT_FALSE(done) << c.name;
        gate.open();
        caller.join();
        EXPECT_TRUE(done) << c.name;
        // The hook still points at this iteration's gate, so it is lifted before the gate goes out
        // of scope.
        c.hold(nullptr);
    }
}

} // namespace
