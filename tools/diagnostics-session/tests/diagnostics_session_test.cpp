// The whole session as `make diagnostics-session` runs it, on a clock page the tool owns: the
// unentitled opener refused, the entitled one opening, the phone's and the relayed tests run and
// uploaded, the wrist told to exit, the application's exit.
#include <testing/diagserver/child_process.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

TEST(DiagnosticsSession, OpensAgreesRunsTheTestsAndExits) {
    testing_diagserver::ChildProcess session({DIAGNOSTICS_SESSION_PROGRAM, "--virtual-clock"});
    auto [lines, status] = session.finish();
    EXPECT_EQ(status, 0) << ::testing::PrintToString(lines);
    EXPECT_THAT(lines, Contains("unentitled opener: Operation not permitted"));
    EXPECT_THAT(lines, Contains("diagnostics-open: opened corvane-diagnostics://SESSION-DEMO-1"));
    EXPECT_THAT(lines, Contains("server: clientstatus D-PHONE UIUpdateCompleted -> StartNewTest"));
    EXPECT_THAT(lines, Contains(HasSubstr("server: upload test 3909")));
    EXPECT_THAT(lines, Contains("driver: tapped All Devices"));
    EXPECT_THAT(lines, Contains("server: upload test 3733 wrist-3733.log 512 bytes"));
    EXPECT_THAT(lines, Contains(MatchesRegex("upload: wrist-3733.log size 512 md5 [0-9a-f]{32}")));
    EXPECT_THAT(lines, Contains("server: clientstatus D-WRIST SendResultsCompleted -> Exit"));
    EXPECT_THAT(lines, Contains("wrist: < runTest"));
    EXPECT_THAT(lines, Contains("wrist: < updateUI goToExit"));
    EXPECT_THAT(lines, Contains("Diagnostics exited 0"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "diagnostics-session: done");
}

} // namespace
