// device-runner as `make device` runs it, one road at a time on the booted pair: the boot's echo
// through the paired link, the road's steps, the closing table (a deliverable the road did not
// reach listed as untouched), the scratch folder gone after a pass and kept after a failure.
#include <testing/device_environment.h>
#include <testing/eventually.h>

#include <ProcessKit/process.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

struct Outcome {
    int status = -1;
    std::string out;
};

class DeviceRunnerTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env{testing_support::ClockMode::Real};
    // The runner's TMPDIR, where its scratch folder goes: short, since the roads' roots hold local
    // sockets whose paths have room for 107 bytes.
    std::string folder = [] {
        std::string pattern = "/tmp/drt-XXXXXX";
        return ::mkdtemp(pattern.data()) ? pattern : std::string();
    }();

    ~DeviceRunnerTest() override { std::filesystem::remove_all(folder); }

    const std::string &temporary() const { return folder; }

    Outcome run(const std::string &arguments, const std::string &environment = {}) {
        const std::string command = "TMPDIR='" + temporary() + "' " + environment +
                                    " " DEVICE_RUNNER_PROGRAM " " + arguments + " 2>&1";
        Outcome outcome;
        FILE *p = ::popen(command.c_str(), "r");
        if (!p)
            return outcome;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, p))
            outcome.out += buffer;
        const int raw = ::pclose(p);
        outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return outcome;
    }

    size_t scratchFolders() const {
        size_t count = 0;
        for (const auto &entry : std::filesystem::directory_iterator(temporary()))
            count += entry.path().filename().string().rfind("device-runner-", 0) == 0;
        return count;
    }
};

bool holds(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The table's row of a deliverable.
std::string row(const std::string &out, const std::string &deliverable) {
    const std::string start = " " + deliverable + " ";
    for (size_t at = out.find(start); at != std::string::npos; at = out.find(start, at + 1)) {
        const size_t begin = out.rfind('\n', at) + 1;
        if (std::isdigit(static_cast<unsigned char>(out[begin])))
            return out.substr(begin, out.find('\n', at) - begin);
    }
    return {};
}

TEST_F(DeviceRunnerTest, BadArgumentsExitTwoAndTheListNamesEveryRoad) {
    for (const char *bad : {"--bogus", "--road nowhere", "--fault nowhere", "--road"}) {
        SCOPED_TRACE(bad);
        Outcome outcome = run(bad);
        EXPECT_EQ(outcome.status, 2) << outcome.out;
        EXPECT_TRUE(holds(outcome.out, "usage: device-runner")) << outcome.out;
    }
    Outcome listed = run("--list");
    EXPECT_EQ(listed.status, 0) << listed.out;
    for (const char *road : {"feedback", "diagnostics", "hang", "maps", "storage", "transfer", "documents",
                             "accessibility", "companion"})
        EXPECT_TRUE(holds(listed.out, road)) << road << "\n" << listed.out;
    EXPECT_FALSE(holds(listed.out, "[left: ")) << listed.out;
    EXPECT_TRUE(holds(listed.out, "faults: kill-tellisd submissions-refuse cut-link kill-concordeld"))
        << listed.out;
    EXPECT_EQ(scratchFolders(), 0u);
}

struct RoadCase {
    const char *road;
    int number;
    std::vector<const char *> answered;   // deliverables the road must show answering
    std::vector<const char *> shows = {}; // lines the road's transcript holds
};

class DeviceRunnerRoadTest : public DeviceRunnerTest, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(DeviceRunnerRoadTest, TheRoadRunsAloneOnTheBootedPairAndTheTableAccountsForEveryDeliverable) {
    const RoadCase &c = GetParam();
    Outcome outcome = run(std::string("--road ") + c.road);
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    EXPECT_TRUE(holds(outcome.out, "ok: the wrist peer echoed the message through the paired link"))
        << outcome.out;
    EXPECT_TRUE(holds(outcome.out, "\n" + std::to_string(c.number) + ". ")) << outcome.out;
    EXPECT_FALSE(holds(outcome.out, "FAILED")) << outcome.out;
    for (const char *line : c.shows)
        EXPECT_TRUE(holds(outcome.out, line)) << line << "\n" << outcome.out;
    EXPECT_TRUE(holds(outcome.out, "42 deliverables: ")) << outcome.out;
    const std::string answeredHere = "yes (" + std::to_string(c.number) + ". " + c.road + ")";
    for (const char *deliverable : c.answered)
        EXPECT_TRUE(holds(row(outcome.out, deliverable), answeredHere)) << deliverable << "\n" << outcome.out;
    // A deliverable of another road: listed as untouched by this run, never as passed.
    for (const std::string untouched : {"WiFi", "Tolvance"}) {
        const bool here = std::find(c.answered.begin(), c.answered.end(), untouched) != c.answered.end();
        EXPECT_TRUE(here || holds(row(outcome.out, untouched), "not touched")) << untouched << "\n"
                                                                               << outcome.out;
    }
    EXPECT_EQ(scratchFolders(), 0u) << "the scratch folder stays after a pass";
}

INSTANTIATE_TEST_SUITE_P(
    Roads, DeviceRunnerRoadTest,
    ::testing::Values(
        RoadCase{"feedback",
                 1,
                 {"Plumora", "Syslog", "Stallmon", "VPN", "stallmond", "WiFi", "OrnithDiagnosticExtension",
                  "Ruinscroll", "Baseband", "Messages", "Vispen", "Frostframe", "Bluetooth"},
                 // The report stallmond wrote in this run, as the submissions host got it.
                 {"   |    entry stalldemo-hang-report.ips  "}},
        RoadCase{"diagnostics",
                 2,
                 {"Tolvance", "Diagnostics"},
                 // The presence check's and the touch test's records, as the server
                 // stand-in received them.
                 {"\"data\":{\"multitouchResetCount\":3}", "\"missedRegions\":[]"}},
        RoadCase{"hang",
                 3,
                 {"stallmond", "Ferrimond"},
                 // The report stallmond wrote in this run, as the phone stored it.
                 {"   | phone: first line {\"bug_type\":\"188\""}},
        RoadCase{"maps",
                 4,
                 {"concordeld", "farlomapscd"},
                 // The maps sync's steps as the paired-sync daemon reported them.
                 {"maps sync progress: 0.33 0.66 1.00"}},
        RoadCase{"storage", 5, {"trevad", "trevadMigrator", "SweeporaSystemFiles", "Harbisk"}},
        RoadCase{"transfer", 6, {"ZQKTransferAgent", "motraviad"}},
        RoadCase{"documents",
                 7,
                 {"Marrowgate", "Tumbrill", "Gorseby", "Pennrose", "Brindlecap", "Orvandel", "Quintary",
                  "Soltrane", "Hallowick"},
                 // The agent answers for the thumbnail it recorded; the share link
                 // reached the cloud-documents stand-in.
                 {"Report.pages: NO\n   | add ", "Report.pages: YES\n   | has ", "Report.pages: YES\n   ok",
                  "/var/db/standins/tessel.urls\n   | vosmire-share://www.vosmire.com/share/0a1b#Report"}},
        RoadCase{"accessibility",
                 8,
                 {"Fitness", "Kelvora", "Bridge", "Weather-Brazent-Extension", "Stocks-Brazent-Extension",
                  "Brazent", "VitalynUI", "Ostrel"},
                 {"   | send textView accessibilityLabel -> Medications, None",
                  "   |   UIButton label=\"Report a problem\""}},
        RoadCase{"companion", 9, {"tessovar"}}),
    [](const auto &road) { return std::string(road.param.road); });

TEST_F(DeviceRunnerTest, SecretsInARoadsOutputAreShortened) {
    Outcome outcome = run("--road transfer");
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    // The upload's reply signature (66 hex digits) shows as its first six and "…".
    const size_t at = outcome.out.find("reply signature ");
    ASSERT_NE(at, std::string::npos) << outcome.out;
    const std::string value = outcome.out.substr(at + 16, outcome.out.find('\n', at) - at - 16);
    EXPECT_EQ(value.size(), 6 + std::string("…").size()) << value;
}

TEST_F(DeviceRunnerTest, AKilledMessagingDaemonIsStartedAgainAndTheEchoStillArrives) {
    Outcome outcome = run("--road maps --fault kill-tellisd");
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    EXPECT_TRUE(holds(outcome.out, "fault: killed the phone's tellisd")) << outcome.out;
    EXPECT_TRUE(holds(outcome.out, "the launcher started tellisd again as pid ")) << outcome.out;
    EXPECT_TRUE(holds(outcome.out, "\"echo\":true")) << outcome.out;
}

struct FaultCase {
    const char *name;
    const char *arguments;
    std::vector<const char *> shows; // lines the transcript holds
};

void PrintTo(const FaultCase &c, std::ostream *out) { *out << c.arguments; }

class DeviceRunnerFaultTest : public DeviceRunnerTest, public ::testing::WithParamInterface<FaultCase> {};

// A daemon killed in the middle of its road is started again on demand and the road completes; a
// paired link cut in the middle of a road comes back and the receiving side holds the work once.
TEST_P(DeviceRunnerFaultTest, TheRoadCompletesAfterTheFault) {
    const FaultCase &c = GetParam();
    Outcome outcome = run(c.arguments);
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    EXPECT_FALSE(holds(outcome.out, "FAILED")) << outcome.out;
    for (const char *line : c.shows)
        EXPECT_TRUE(holds(outcome.out, line)) << line << "\n" << outcome.out;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DeviceRunnerFaultTest,
    ::testing::Values(FaultCase{"KillConcordeld",
                                "--road maps --fault kill-concordeld",
                                {"[own roots] $ maps-demo --first-sync --fault kill-concordeld",
                                 "fault: killed concordeld (pid ", "fault: concordeld was started 2 times",
                                 "maps sync progress: 0.33 0.66 1.00", "concordelctl state: 3 Complete"}},
                      // The wrist's report waits out the cut, then the phone holds it once.
                      FaultCase{"CutLinkDuringTheHang",
                                "--road hang --fault cut-link",
                                {"fault: the paired link is cut", "waits while the link is cut",
                                 "fault: the paired link is back", "same as the source",
                                 "phone: 1 copy of stalldemo-hang.ips"}}),
    [](const auto &fault) { return std::string(fault.param.name); });

TEST_F(DeviceRunnerTest, ASubmissionsHostAnsweringErrorsFailsTheFeedbackRoadAtItsStep) {
    Outcome outcome = run("--road feedback --fault submissions-refuse");
    EXPECT_EQ(outcome.status, 1) << outcome.out;
    EXPECT_TRUE(holds(outcome.out,
                      "[own roots] $ plumora-demo --hang-report stalldemo-hang-report.ips --fault submit"))
        << outcome.out;
    EXPECT_TRUE(holds(outcome.out, "the row stopped at \"Upload failed\"")) << outcome.out;
    EXPECT_TRUE(holds(outcome.out, "device-runner: road feedback failed at \"the feedback application's main "
                                   "road, its files gathered by Syslog, Stallmon and VPN\": it exited with "
                                   "status 1"))
        << outcome.out;
    EXPECT_TRUE(holds(row(outcome.out, "Plumora"), "NO (1. feedback)")) << outcome.out;
    EXPECT_EQ(scratchFolders(), 1u);
}

TEST_F(DeviceRunnerTest, AFailingRoadIsNamedWithItsStepAndTheScratchFolderIsKept) {
    // German tables in the wrist's hosts: the first host's element list is not the English one.
    Outcome outcome = run("--road accessibility", "DEVICE_LANGUAGES=de");
    EXPECT_EQ(outcome.status, 1) << outcome.out;
    EXPECT_TRUE(holds(outcome.out, "device-runner: road accessibility failed at \"the bundles Kelvora and "
                                   "Fitness in their host (fitness-month)\": its output is not "
                                   "fitness-month.expected"))
        << outcome.out;
    EXPECT_TRUE(holds(row(outcome.out, "Fitness"), "NO (8. accessibility)")) << outcome.out;
    EXPECT_TRUE(holds(outcome.out, "scratch folder kept: " + temporary() + "/device-runner-")) << outcome.out;
    EXPECT_EQ(scratchFolders(), 1u);
}

// The processes still running whose device root lies under `folder`.
std::vector<std::string> processesUnder(const std::string &folder) {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (!std::isdigit(static_cast<unsigned char>(pid[0])))
            continue;
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        for (std::string item; std::getline(in, item, '\0');)
            if (item.rfind("DEVICE_ROOT=" + folder, 0) == 0 || item.rfind("TMPDIR=" + folder, 0) == 0) {
                std::ifstream command(entry.path() / "cmdline");
                std::string name;
                std::getline(command, name, '\0');
                found.push_back(pid + " " + name);
                break;
            }
    }
    return found;
}

TEST_F(DeviceRunnerTest, ARunEndedBySignalLeavesNoProcessBehind) {
    const std::string log = folder + "/runner.out";
    const pid_t runner = process_kit::spawn("", {DEVICE_RUNNER_PROGRAM, "--road", "feedback"}, log,
                                            {process_kit::ClockPage::Drop, {"TMPDIR=" + folder}, {}});
    ASSERT_GT(runner, 0);
    // In the middle of the road: both launchers, the wrist peer and the road's program with its own.
    ASSERT_TRUE(testing_support::eventually([&] {
        return holds(process_kit::readAll(log), "[own roots] $ plumora-demo");
    })) << process_kit::readAll(log);
    EXPECT_FALSE(processesUnder(folder).empty());
    ::kill(runner, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(runner, &status, 0), runner);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
    EXPECT_TRUE(testing_support::eventually([&] { return processesUnder(folder).empty(); }))
        << ::testing::PrintToString(processesUnder(folder));
}

} // namespace
