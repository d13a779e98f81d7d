// The whole demo as `make tolvance-demo` runs it: a session, the running session, none without the
// server, the session rows read back to the phone's and both wrist devices' serials, exit 0.
#include <testing/diagserver/child_process.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

TEST(TolvanceDemo, AsksTheServiceThreeTimesAndShowsTheRowsTheServerRead) {
    testing_diagserver::ChildProcess demo({TOLVANCE_DEMO_PROGRAM});
    auto [lines, status] = demo.finish();
    EXPECT_EQ(status, 0) << ::testing::PrintToString(lines);
    EXPECT_THAT(lines, Contains("tolvance-check: reply: session-1"));
    EXPECT_THAT(lines, Contains("tolvance-check: reply: IN_CURRENT_SESSION"));
    EXPECT_THAT(lines, Contains("tolvance-check: reply: (none)"));
    EXPECT_THAT(lines, Contains(HasSubstr("row F2LPHONE0001 platform Velomar appVersion 1.0 primaryDevice")));
    EXPECT_THAT(lines, Contains(HasSubstr("row FHWRIST00042 platform Velomar appVersion 1.0")));
    EXPECT_THAT(lines, Contains(HasSubstr("row FHWRIST00007 platform Velomar appVersion 1.0")));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "tolvance-demo: done");
}

} // namespace
