// The result record: its fresh state, the full form with the 64-bit start date and the time since
// the start, and the short form with the data on top.
#include "fixture.h"

#include <VKRResultsObject.h>

namespace diagnostics_test {
namespace {

class ResultsObjectTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

TEST_F(ResultsObjectTest, AFreshRecordWrittenInFull) {
    // The arguments end up in different places of the full form: the serial number under "_id" as
    // "u", the predicates in "d" and the last value in "k".
    auto record = VKRResultsObject::resultsWithSerialNumber(
        "F2LPHONE0001", Value::dictionary({{"type", "Camera"}}), Value(2749));
    const Value full = record->dictionary();
    EXPECT_EQ(full["s"], Value(-1));
    EXPECT_EQ(full["data"], Value::dictionary());
    EXPECT_EQ(full["e"], Value(3));
    EXPECT_EQ(full["k"], Value(2749));
    // In the full form "d" keeps its three keys even when the predicates give just a type; the
    // others are written as null.
    EXPECT_EQ(full["d"],
              Value::dictionary(
                  {{"type", "Camera"}, {"identifier", Value::null()}, {"serialNumber", Value::null()}}));
    EXPECT_EQ(full["_id"]["u"], Value("F2LPHONE0001"));
    EXPECT_NEAR(*full["t"].asDouble(), 0.0, 1e-9);
    // The seven keys are s, data, e, k, d, _id and t, all of them read above, so this also rules
    // out any extra key.
    EXPECT_EQ(full.size(), 7u);

    auto anonymous =
        VKRResultsObject::resultsWithSerialNumber(std::nullopt, Value::dictionary(), Value(2749));
    EXPECT_TRUE(anonymous->dictionary()["_id"]["u"].isNull());
}

TEST_F(ResultsObjectTest, TheStartDateIsWholeMillisecondsBeyondThirtyTwoBitsAndTIsMeasuredWhenWritten) {
    // In milliseconds this is 1420070400000, far beyond the 32-bit maximum of 2147483647, so the
    // value needs a 64-bit integer all the way.
    platform::Clock::setDate(platform::Date::fromUnixSeconds(1420070400.0)); // 2015-01-01 00:00:00 UTC
    auto record = VKRResultsObject::resultsWithSerialNumber("S", Value::dictionary(), Value(1));
    EXPECT_EQ(record->dictionary()["_id"]["sd"]["$date"], Value(int64_t(1420070400000)));
    // The same record is written again after the clock has moved, and "t" follows the clock: it is
    // worked out on each call to dictionary() and not stored.
    platform::Clock::advance(platform::seconds(90));
    EXPECT_NEAR(*record->dictionary()["t"].asDouble(), 90.0, 1e-6);

    // This is 1420070400999.9 ms. Cutting it gives a final 999, while rounding would move the date
    // into the next second.
    record->setStartDate(platform::Date::fromUnixSeconds(1420070400.9999));
    EXPECT_EQ(record->dictionary()["_id"]["sd"]["$date"], Value(int64_t(1420070400999))) << "cut toward zero";
}

TEST_F(ResultsObjectTest, TheShortFormPutsTheDataOnTop) {
    auto record = VKRResultsObject::resultsWithSerialNumber(
        std::nullopt, Value::dictionary({{"type", "Camera"}, {"identifier", "Back"}}), Value(2749));
    record->setTestStatus(Value(0));
    record->setComponentSerialNumber("CAM-1");
    // The data has a "status" of its own, and its 5 replaces the test status 0 set above: where
    // keys collide, the data wins.
    record->setData(Value::dictionary({{"status", 5}, {"focus", "ok"}}));
    EXPECT_EQ(record->shortDictionary(), Value::dictionary({{"status", 5},
                                                            {"type", "Camera"},
                                                            {"identifier", "Back"},
                                                            {"serialNumber", "CAM-1"},
                                                            {"focus", "ok"}}));

    auto plain = VKRResultsObject::resultsWithSerialNumber(
        std::nullopt, Value::dictionary({{"type", "Gyro"}}), Value(2749));
    // The short form leaves out an identifier or serial number that is not set, where the full
    // form writes null.
    EXPECT_EQ(plain->shortDictionary(), Value::dictionary({{"status", -1}, {"type", "Gyro"}}));
    // Clearing the status and the predicates removes their keys as well. As the data is still
    // empty, nothing is left and the result is an empty dictionary.
    plain->setTestStatus(std::nullopt);
    plain->setPredicates(Value::dictionary());
    EXPECT_EQ(plain->shortDictionary(), Value::dictionary());
}

} // namespace
} // namespace diagnostics_test
