// The presence tests as the server starts them: the phone's status loop against the diagnostics
// server stand-in runs 2749 on the phone and on the bare device, 2532, and 3907 with a dock that is
// listed 90 virtual seconds after the device was first read; the server records each result.
#include "../../../Engine/tests/fixture.h"

#include <hardware/testing.h>
#include <testing/hardware_devices.h>

namespace engine_test {
namespace {

class PresenceLoopTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        platform::Queue::startMainLoopThread();
        enrolled();
    }
    void install(const char *device) { ASSERT_TRUE(testing_hardware::installDevice(device).ok()); }
    // The results the server recorded for the one test the loop ran.
    Value runOne(int testID, Value data) {
        runLoop({command("StartNewTest", Value::dictionary({{"testId", testID}, {"data", std::move(data)}})),
                 command("SendTestResults"), command("Archive")});
        auto results = server_->results();
        EXPECT_EQ(results.size(), 1u) << ::testing::PrintToString(reported());
        return results.empty() ? Value() : results[0]["results"];
    }
};

TEST_F(PresenceLoopTest, MultitouchOnThePhone) {
    install("phone");
    Value record =
        runOne(2749, Value::dictionary({{"predicates", Value::dictionary({{"type", "MultiTouch"}})}}));
    EXPECT_EQ(record["k"], Value(2749));
    EXPECT_EQ(record["s"], Value(0));
    EXPECT_EQ(record["data"], Value::dictionary({{"multitouchResetCount", 3}}));
}

TEST_F(PresenceLoopTest, MultitouchOnTheBareDevice) {
    install("bare");
    Value record =
        runOne(2749, Value::dictionary({{"predicates", Value::dictionary({{"type", "MultiTouch"}})}}));
    EXPECT_EQ(record["s"], Value(-2021));
}

TEST_F(PresenceLoopTest, WifiDeviceCount) {
    install("phone");
    EXPECT_EQ(runOne(2532, Value::dictionary()),
              Value::dictionary({{"wifi", Value::dictionary({{"wifiDeviceCount", 1}})}}));
}

TEST_F(PresenceLoopTest, ADockAttachedAfterNinetySeconds) {
    // The dock is listed 90 virtual seconds after the check first reads the device, so the test
    // outlives the loop's start wait whatever the clock did before: the server answers Continue
    // while the test is in progress and asks for the results once it completed, as a server does.
    auto description = testing_hardware::readDevice("phone");
    ASSERT_TRUE(description.ok());
    description->set(
        "script", Value::array({Value::dictionary(
                      {{"at", 90},
                       {"set", Value::dictionary({{"accessories", Value::array({Value::dictionary(
                                                                      {{"modelNumber", "DK-7"}})})}})}})}));
    ASSERT_TRUE(testing_hardware::installDescription(*description).ok());
    server_->scriptStatusFor(kPhoneID, "TestInProgress", command("Continue"));
    auto start = platform::Clock::monotonic();
    Value record = runOne(
        3907, Value::dictionary(
                  {{"predicates", Value::dictionary({{"type", "Dock"}})},
                   {"parameters", Value::dictionary({{"timeOut", 120},
                                                     {"accessoryModelNumbers", Value::array({"DK-7"})}})}}));
    EXPECT_EQ(record["s"], Value(0));
    EXPECT_EQ(record["data"], Value::dictionary({{"dockModel", "DK-7"}}));
    EXPECT_GE(platform::Clock::monotonic() - start, std::chrono::seconds(90));
    EXPECT_THAT(reported(), ::testing::Contains("TestInProgress"));
}

} // namespace
} // namespace engine_test
