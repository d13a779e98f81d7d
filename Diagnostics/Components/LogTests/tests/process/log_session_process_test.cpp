// bin/Diagnostics as a process, started by its launcher in a phone root holding testing/diaglogs'
// logs, on the session's virtual clock, with the server stand-in starting the test: 3743 uploads
// one compressed CPIO archive of the power logs whose digest and size the server checked, and 3734
// reports the crash and hang records of the last 14 days after the headers.
#include <testing/diaglogs.h>
#include <testing/diagserver/child_process.h>
#include <testing/hardware_devices.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

std::pair<std::vector<std::string>, int> session(const char *test) {
    testing_diagserver::ChildProcess tool({DIAGNOSTICS_SESSION_PROGRAM, "--virtual-clock", "--phone-only",
                                           "--hardware", testing_hardware::deviceFile("phone"), "--logs",
                                           testing_diaglogs::logsFolder(), "--test", test});
    return tool.finish();
}

TEST(LogSessionProcess, ThePowerLogDataTestUploadsTheArchivedPowerLogs) {
    auto [lines, status] = session("3743");
    ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
    // The server compared the body with the digest and size the client sent.
    EXPECT_THAT(
        lines, Contains(MatchesRegex("server: upload test 3743 com\\.corvane\\.behaviorscan\\.[A-Za-z0-9]{8} "
                                     "[0-9]+ bytes")));
    const std::vector<std::string> entries = {
        "upload entry: PLArchive (0 bytes)",
        "upload entry: PLArchive/2025-12 (0 bytes)",
        "upload entry: PLArchive/2025-12/ID_6A1F0E52-2C4B-4F6B-9E0D-7C1A5B3D2E10.PLSQL.gz (50 bytes)",
        "upload entry: PLArchive/older (0 bytes)",
        "upload entry: PLArchive/older/weekly (0 bytes)",
        "upload entry: PLArchive/older/weekly/ID_0B9C8D7E-1F2A-4B3C-8D4E-5F6A7B8C9D0E.PLSQL.gz (45 bytes)",
    };
    std::vector<std::string> listed;
    for (const auto &line : lines)
        if (line.rfind("upload entry: ", 0) == 0)
            listed.push_back(line);
    EXPECT_EQ(listed, entries);
    EXPECT_THAT(lines, Not(Contains(HasSubstr("ends before its archive does"))));
    EXPECT_THAT(lines, Contains("Diagnostics exited 0"));
}

TEST(LogSessionProcess, TheCrashHistoryAnswersTheRecentRecordsAfterTheHeaders) {
    auto [lines, status] = session("3734");
    ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
    std::string record;
    for (const auto &line : lines)
        if (line.rfind("results: ", 0) == 0)
            record = line;
    // The session's clock starts on 1 January 2026: "@-3d" is 29 December, "@-13d" 19 December; the
    // crash of "@-15d" is left out.
    EXPECT_THAT(record,
                HasSubstr(R"("lines":["Corvane Support general log, format 3","Date,LogId,Source,Detail",)"
                          R"("2025-12-29 22:01:09,109,com.corvane.mail,crash EXC_BAD_ACCESS",)"
                          R"("2025-12-19 10:00:00,116,com.corvane.maps,hang 4.2s",)"
                          R"("2025-12-31 20:00:00,116,com.corvane.notes,hang 2.0s"])"));
    EXPECT_THAT(record, MatchesRegex(
                            R"(results: \{"appCrash":\{.*"logCreatedDate":"01/01/2026 [0-9:]+ \+0000"\}\})"));
}

} // namespace
