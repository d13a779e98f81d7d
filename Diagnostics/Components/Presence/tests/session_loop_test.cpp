// The presence tests as the server starts them: the phone's status loop against the diagnostics
// server stand-in runs 2749 on the phone and on the bare device, 2532, and 3907 with a dock that is
// attached after 90 virtual seconds; the server records each result.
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
        EXPECT_EQ(results.size(), 1u);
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
    install("phone");
    // The clock may run on to the dock while the loop waits for its command: the result still names
    // the dock attached 90 virtual seconds after the start.
    auto start = platform::Clock::monotonic();
    hardware::Simulator::shared().at(std::chrono::seconds(90), [] {
        hardware::Simulator::shared().set("accessories",
                                          Value::array({Value::dictionary({{"modelNumber", "DK-7"}})}));
    });
    Value record = runOne(
        3907, Value::dictionary(
                  {{"predicates", Value::dictionary({{"type", "Dock"}})},
                   {"parameters", Value::dictionary({{"timeOut", 120},
                                                     {"accessoryModelNumbers", Value::array({"DK-7"})}})}}));
    EXPECT_EQ(record["s"], Value(0));
    EXPECT_EQ(record["data"], Value::dictionary({{"dockModel", "DK-7"}}));
    EXPECT_GE(platform::Clock::monotonic() - start, std::chrono::seconds(90));
}

} // namespace
} // namespace engine_test
