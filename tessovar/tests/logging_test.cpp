// The proxy's log lines: the operation-and-line prefix on every one, and debug lines only for the
// one argument "--debug".
#include "fixture.h"

#include <tessovar/log.h>

#include <regex>

using namespace tessovar_test;

// Each case passes the program name as the first argument, so the switch counts only as the second
// of exactly two: a trailing "x" turns it off again.
TEST(DebugSwitchTest, OnlyExactlyOneArgumentDebugTurnsDebugLinesOn) {
    struct Case {
        std::vector<const char *> argv;
        bool debug;
    };
    const Case cases[] = {
        {{"tessovar"}, false},
        {{"tessovar", "--debug"}, true},
        {{"tessovar", "--debug", "x"}, false},
        {{"tessovar", "-debug"}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tessovar::debugRequested(static_cast<int>(c.argv.size()), c.argv.data()), c.debug)
            << c.argv.size();
}

TEST_F(ProxyTest, EveryLineNamesItsOperationAndLineAndDebugLinesNeedTheSwitch) {
    registry({deviceA(), deviceC()});
    ask(Value::dictionary({{"Command", "GetDeviceRegistry"}}));
    // Must come before the switch goes on, because the same request logs this text afterwards.
    EXPECT_FALSE(env_.log().contains("Received command"));
    tessovar::setDebugLogging(true);
    ask(Value::dictionary({{"Command", "GetDeviceRegistry"}}));
    ask(getValue("UDID-A", "RegionInfo"));
    // The switch is set through a free function, not the fixture, so it is put back here for
    // whatever runs next.
    tessovar::setDebugLogging(false);
    EXPECT_TRUE(env_.log().contains("Received command: GetDeviceRegistry"));
    EXPECT_TRUE(env_.log().contains("Unsupported key on a Cuffet: RegionInfo"));
    // regex_match needs the whole record to fit: "handle_connection:12: text" does, while an empty
    // message or one with a line break does not.
    const std::regex prefix(
        "^(handle_connection|secure_send_error|-\\[TVXService [^\\]]+\\][^:]*):[0-9]+: .+");
    size_t lines = 0;
    for (const auto &record : env_.log().records())
        if (record.sender == "tessovar") {
            ++lines;
            EXPECT_TRUE(std::regex_match(record.text, prefix)) << record.text;
        }
    // Without this floor the loop would pass even if no record came from "tessovar".
    EXPECT_GE(lines, 4u);
}
