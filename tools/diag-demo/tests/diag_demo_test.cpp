// The whole demo as `make diag-demo` runs it: a line per exchange, the request count, exit 0.
#include <testing/diagserver/child_process.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

TEST(DiagDemo, RunsTheClientsRoadAgainstTheStandinAndEndsClean) {
    testing_diagserver::ChildProcess demo({DIAG_DEMO_PROGRAM});
    auto [lines, status] = demo.finish();
    EXPECT_EQ(status, 0) << ::testing::PrintToString(lines);
    EXPECT_THAT(lines, ::testing::Contains("upload 3743 log.txt: confirmed, deleted"));
    EXPECT_THAT(lines, ::testing::Contains("asset tone.txt: 28 bytes, from disk"));
    EXPECT_THAT(lines, ::testing::Contains(::testing::MatchesRegex("strings: [0-9]+ entries")));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "requests 9");
}

} // namespace
