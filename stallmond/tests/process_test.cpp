// The daemon as the launcher starts it: stalldemo stalls its run loop for 2 s of the test's clock,
// a spool file is written and converted into a hang report whose stalldemo thread resolves to
// block_here in the live process; a daemon killed mid-capture is started again and converts the
// file it left.
#include "process_fixture.h"

#include <kernel/stack_snapshot.h>

#include <testing/hang_report.h>

#include <sstream>

namespace stallmond_tests {

namespace {

// The addresses of the first "user:" line of the threads of process `pid` in a report.
std::vector<uint64_t> userFrames(const std::string &report, pid_t pid) {
    std::string heading = "\nProcess " + std::to_string(pid) + " stalldemo threads:\n";
    auto at = report.find(heading);
    if (at == std::string::npos)
        return {};
    auto user = report.find("\tuser:", at);
    auto next = report.find("\nProcess ", at + heading.size());
    if (user == std::string::npos || (next != std::string::npos && user > next))
        return {};
    std::istringstream line(report.substr(user + 6, report.find('\n', user) - user - 6));
    std::vector<uint64_t> out;
    std::string word;
    while (line >> word)
        out.push_back(std::stoull(word, nullptr, 16));
    return out;
}

TEST_F(StallmondProcessTest, AStalledRunLoopBecomesAHangReportWhoseStackShowsWhereItStalls) {
    startDemo({"--block-ms", "2000"});
    std::string report;
    auto reportThere = [&] {
        for (const auto &name : files("/Library/Logs/Faultledger"))
            if (name.rfind("stacks+stalldemo-hang-", 0) == 0 && name.size() > 6 &&
                name.compare(name.size() - 6, 6, "-0.ips") == 0) {
                report = readHost(env_.root().hostPath("/Library/Logs/Faultledger/" + name));
                return true;
            }
        return false;
    };
    ASSERT_TRUE(advanceUntil(reportThere, std::chrono::milliseconds(50), platform::seconds(20)))
        << systemLog() << launcher_.log();
    EXPECT_TRUE(testing_support::checkHangReport(report).empty()) << testing_support::checkHangReport(report);
    EXPECT_NE(report.find("Exception Code:      0x00badbad\n"), std::string::npos);
    EXPECT_NE(report.find("Reason:              Stallmon runloop timeout: +stalldemo "), std::string::npos)
        << report;
    auto frames = userFrames(report, demo_);
    if (frames.empty()) {
        std::string log = systemLog();
        auto why = log.find("no frames for pid " + std::to_string(demo_));
        ASSERT_NE(why, std::string::npos) << "no frames and no reason given\n" << report;
        GTEST_SKIP() << log.substr(why, log.find('\n', why) - why);
    }
    auto names = kernel::symbolNames(demo_, frames);
    EXPECT_NE(std::find(names.begin(), names.end(), "block_here"), names.end()) << report;
}

TEST_F(StallmondProcessTest, ADaemonKilledMidCaptureIsStartedAgainAndConvertsWhatItLeft) {
    startDemo({"--block-ms", "5000"});
    // Killed once its first set is in the file (before that, the file has nothing to convert).
    auto firstSetWritten = [&] {
        for (const auto &name : files("/var/spool/stallmond"))
            if (name.size() > 12 && name.compare(name.size() - 12, 12, ".arhang.part") == 0 &&
                std::filesystem::file_size(env_.root().hostPath("/var/spool/stallmond/" + name)) > 4096)
                return true;
        return false;
    };
    ASSERT_TRUE(advanceUntil(firstSetWritten, std::chrono::milliseconds(50), platform::seconds(3)))
        << systemLog();
    pid_t daemon = launcher_.child("stallmond");
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    ASSERT_TRUE(testing_support::eventually([&] { return hasFile("/Library/Logs/Faultledger", "-0.ips"); }))
        << systemLog() << launcher_.log();
    EXPECT_NE(launcher_.child("stallmond"), daemon);
    EXPECT_TRUE(files("/var/spool/stallmond").empty());
}

// Clients that misbehave are logged and change nothing else; the daemon serves on.
TEST_F(StallmondProcessTest, HostileClientsAreRefusedOneByOne) {
    struct Case {
        const char *mode;
        const char *logged;
    } cases[] = {{"no-shmem", "Didn't get shmem from no longer watching"},
                 {"small", "Something wrong w/ shmem"},
                 {"unsealed", "Something wrong w/ shmem"},
                 {"odd-command", "Don't know how to handle"},
                 {"names", " / ../../etc/passwd, interval="},
                 {"many-names", "Launch complete now watching runloop in slot 0"}};
    pid_t daemon = launcher_.child("stallmond");
    for (const auto &c : cases) {
        startDemo({c.mode}, "stall-hostile-client");
        ASSERT_TRUE(testing_support::eventually([&] {
            return readHost(demoOutput_).find("done") != std::string::npos;
        })) << c.mode
            << readHost(demoOutput_);
        EXPECT_TRUE(testing_support::eventually([&] {
            return systemLog().find(c.logged) != std::string::npos;
        })) << c.mode
            << "\n"
            << systemLog();
        ::kill(demo_, SIGKILL);
        ::waitpid(demo_, nullptr, 0);
        demo_ = 0;
    }
    // One entry for the one program, however many names it gave; the daemon never restarted.
    std::string bytes = readHost(env_.root().hostPath(stallmond::kStatePath));
    uint32_t used = 0;
    std::memcpy(&used, bytes.data() + 8, 4);
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(launcher_.child("stallmond"), daemon);
}

} // namespace

} // namespace stallmond_tests
