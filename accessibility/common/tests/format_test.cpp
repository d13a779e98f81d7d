// Filling localized formats with what the categories read.
#include <AXCommon/format.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

using axrt::Value;

// Runs a table of formats through formatString, covering objects, integers, percent signs, missing
// arguments and specifiers that are left alone.
TEST(FormatStringTest, FillsObjectsNumbersAndPercentSignsAndLeavesTheRest) {
    testing_support::DeviceEnvironment env;
    struct Case {
        Value format;
        std::vector<Value> args;
        std::string expected;
    };
    const Case cases[] = {
        {"Up %@", {Value("1.25")}, "Up 1.25"},
        {"Position %d of %lu", {Value(3), Value(12u)}, "Position 3 of 12"},
        {"%@ at 100%%", {Value(7)}, "7 at 100%"},
        {"Moving %@", {}, "Moving "},
        {"odd %x and a trailing %", {Value(1)}, "odd %x and a trailing %"},
    };
    for (const Case &c : cases) {
        Value got;
        // An initializer list has its length fixed in the source, so each argument count needs its
        // own call. The default reads two arguments; a case with three needs a branch of its own.
        switch (c.args.size()) {
        case 0:
            got = axcommon::formatString(c.format, {});
            break;
        case 1:
            got = axcommon::formatString(c.format, {c.args[0]});
            break;
        default:
            got = axcommon::formatString(c.format, {c.args[0], c.args[1]});
            break;
        }
        EXPECT_EQ(got.stringOr(), c.expected) << c.format.stringOr();
    }
    // A nil format gives nil, not an empty string, even when arguments are passed.
    EXPECT_TRUE(axcommon::formatString(Value(), {Value(1)}).isNil());
}

} // namespace
