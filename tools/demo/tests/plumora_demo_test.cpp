// plumora-demo as `make demo` runs it, with HOME and TMPDIR on an empty folder: the application is
// driven from sign-in through a composed, answered, gathered and submitted report to its summary;
// the response ends complete with an archive that holds the gathered logs, every icon shows by name,
// nothing is left behind, and a refused call stops the road at the step that needs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Question ids of the demo's data set (tools/demo/fixtures/projects/301.json).
constexpr const char *kConditionalQuestion = "3305";
constexpr const char *kFileZoneQuestion = "3307";

struct DemoRun {
    int status = -1;
    std::string transcript;
};

class PlumoraDemo : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/plumora-demo-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    DemoRun run(const std::string &arguments = "") {
        std::string command =
            "env HOME='" + folder + "' TMPDIR='" + folder + "' '" + PLUMORA_DEMO_PROGRAM + "' " + arguments;
        DemoRun result;
        FILE *pipe = ::popen(command.c_str(), "r");
        if (!pipe)
            return result;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            result.transcript.append(buffer, n);
        int raw = ::pclose(pipe);
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return result;
    }

    static std::vector<std::smatch> all(const std::string &text, const std::regex &pattern) {
        return {std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()};
    }

    std::string folder;
};

TEST_F(PlumoraDemo, WalksTheMainRoadToACompleteResponseAndLeavesNothingBehind) {
    DemoRun demo = run();
    const std::string &t = demo.transcript;
    ASSERT_EQ(demo.status, 0) << t;

    // The application itself was driven from launch to the report's summary, each step with its
    // screen.
    EXPECT_TRUE(std::regex_search(
        t, std::regex(R"(\. launch the application\n(?:.*\n)*?   \| +PLRLoginFlowViewController)")))
        << t;
    EXPECT_TRUE(std::regex_search(
        t, std::regex(R"(\. sign in with the demo account\n(?:.*\n)*?   \| +TextField "demo")")))
        << t;
    EXPECT_TRUE(std::regex_search(
        t,
        std::regex(R"(\. see the project list\n(?:.*\n)*?   -> portal POST /feedback/sp/login/with_ds 200)")))
        << t;
    EXPECT_TRUE(std::regex_search(
        t, std::regex(R"(\. compose a new report\n(?:.*\n)*?   \| +PLRBugFormTableViewController)")))
        << t;
    EXPECT_TRUE(std::regex_search(t, std::regex(R"(\(now expected\) How do you reproduce it\? -> )"))) << t;
    EXPECT_TRUE(std::regex_search(
        t, std::regex(R"(\. watch the outbox row[^\n]*\n(?:.*\n)*?   \| +Label "Uploading")")))
        << t;
    EXPECT_TRUE(std::regex_search(
        t,
        std::regex(
            R"(\. open the response in Submitted\n(?:.*\n)*?   \| +PLRVSummaryViewController(?:.*\n)*?   \| +PLRFileAttachmentView)")))
        << t;

    // Every icon on the road is found by name, and each list shows its sections.
    for (const char *icon :
         {"PLR", "settings-gear", "velomar-inbox", "velomar-drafts", "velomar-sent", "velomar-outbox",
          "unread-dot", "faux-accessory", "missing-question", "paperclip"})
        EXPECT_NE(t.find(std::string("image=") + icon), std::string::npos) << icon << "\n" << t;
    EXPECT_TRUE(std::regex_search(t, std::regex(R"(label="Settings")"))) << t;
    for (
        const char *section :
        {R"(section 0 "Wrist Phone Seed"\n +\| +row 0 "Inbox" image=velomar-inbox)",
         R"(section 2 "Files"\n +\| +row 0 PLRAttachmentTableCell "System logs" image=velomar-drafts)",
         R"(footer "Reports and their attached files may contain personal information.")",
         R"(PLRInboxItemsViewController "Outbox"\n +\| +TableView\n +\| +section 0\n +\| +row 0 PLROutboxItemCell)"})
        EXPECT_TRUE(std::regex_search(t, std::regex(section))) << section << "\n" << t;
    // A screen under a modal is printed whole once, then by its top line.
    EXPECT_NE(t.find("PLRRootSplitViewController collapsed (as printed above)"), std::string::npos) << t;

    // The archive the submissions host received is the one the submission sent.
    std::smatch sent, received;
    ASSERT_TRUE(std::regex_search(
        t, sent,
        std::regex(R"(-> submissions POST /CusSeedSub/submit\?version=1 200 .*sha256 ([0-9a-f]{64}))")))
        << t;
    ASSERT_TRUE(std::regex_search(t, received, std::regex(R"(archive sha256 ([0-9a-f]{64}))"))) << t;
    EXPECT_EQ(sent[1].str(), received[1].str());

    std::set<std::string> entries;
    for (const auto &m : all(t, std::regex(R"(entry (.+?)  [0-9]+ bytes  sha256 [0-9a-f]{64})")))
        entries.insert(fs::path(m[1].str()).filename().string());
    EXPECT_TRUE(entries.count("__fileclerk.json")) << t;

    // The file-zone answer names the system log the Syslog program wrote, and it is in the archive.
    std::smatch fileZone;
    ASSERT_TRUE(std::regex_search(
        t, fileZone, std::regex(std::string(R"(\(question )") + kFileZoneQuestion + R"(\): \[(.*)\])")))
        << t;
    const std::string fileZoneValues = fileZone[1].str();
    auto named = all(fileZoneValues, std::regex(R"re("([^"]+)")re"));
    ASSERT_EQ(named.size(), 1u) << t;
    EXPECT_EQ(named[0][1].str().rfind("syslog.", 0), 0u) << t;
    for (const auto &m : named)
        EXPECT_TRUE(entries.count(m[1].str())) << m[1].str() << "\n" << t;

    // The portal's record: the conditional answer, complete, with the filer.
    EXPECT_TRUE(std::regex_search(
        t, std::regex(std::string(R"(\(question )") + kConditionalQuestion + R"(\): \["[^"]+"\])")))
        << t;
    EXPECT_NE(t.find("\"is_complete\": true, \"used_filer\": true"), std::string::npos) << t;

    // No secret shows whole: the password, and the participant's device token.
    EXPECT_EQ(t.find("demo-password"), std::string::npos);
    EXPECT_EQ(t.find("dt-demo-4c81e07b95a2"), std::string::npos);
    EXPECT_NE(t.find("(hidden)"), std::string::npos);

    EXPECT_TRUE(fs::is_empty(folder)) << "left behind in " << folder;
}

// With a hang report the form asks also for the hang reports and the VPN's log: the Stallmon and
// VPN programs gather them (the VPN's log brought by the crash mover), and each arrives in the
// archive byte for byte; an unreadable report stops the run before the application starts.
TEST_F(PlumoraDemo, AHangReportBringsTheFilesOfTwoMoreExtensionProgramsIntoTheArchive) {
    const std::string report = folder + "/Maps-hang-2026-12-28-101500.ips";
    const std::string text = "{\"bug_type\":\"188\"}\nIncident Identifier: 4C1E\n";
    { std::ofstream(report, std::ios::binary) << text; }
    DemoRun demo = run("--hang-report '" + report + "'");
    const std::string &t = demo.transcript;
    ASSERT_EQ(demo.status, 0) << t;
    std::smatch fileZone;
    ASSERT_TRUE(std::regex_search(
        t, fileZone, std::regex(std::string(R"(\(question )") + kFileZoneQuestion + R"(\): \[(.*)\])")))
        << t;
    for (const char *name : {"Maps-hang-2026-12-28-101500.ips", "com.corvane.networking.quenlow.log.0"}) {
        EXPECT_NE(fileZone[1].str().find(name), std::string::npos) << name << "\n" << t;
        EXPECT_TRUE(
            std::regex_search(t, std::regex(std::string("entry ") + name + "  [0-9]+ bytes  sha256 ")))
            << name << "\n"
            << t;
    }
    EXPECT_NE(t.find("entry Maps-hang-2026-12-28-101500.ips  " + std::to_string(text.size()) + " bytes"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("the main road is done"), std::string::npos) << t;

    fs::remove(report);
    DemoRun missing = run("--hang-report '" + report + "'");
    EXPECT_EQ(missing.status, 1) << missing.transcript;
    EXPECT_NE(missing.transcript.find("the extensions' files could not be placed"), std::string::npos)
        << missing.transcript;
}

// A refused call stays refused for the whole run: the road stops at the step that needed it, with
// what the application showed, and the device root is kept for a look.
struct FaultCase {
    const char *call;
    const char *step;
    const char *problem; // a regular expression
};

void PrintTo(const FaultCase &c, std::ostream *out) { *out << c.call; }

class PlumoraDemoFault : public PlumoraDemo, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(PlumoraDemoFault, StopsTheRoadAtTheStepThatNeedsTheCallAndKeepsTheRoot) {
    const FaultCase &c = GetParam();
    DemoRun demo = run(std::string("--fault ") + c.call);
    const std::string &t = demo.transcript;
    EXPECT_EQ(demo.status, 1) << t;
    EXPECT_TRUE(std::regex_search(
        t, std::regex(std::string(R"(FAILED at step [0-9]+ \()") + c.step + R"(\): )" + c.problem)))
        << t;
    std::smatch kept;
    ASSERT_TRUE(std::regex_search(t, kept, std::regex(R"(device root kept at (.+))"))) << t;
    EXPECT_TRUE(fs::is_directory(kept[1].str()));
    EXPECT_EQ(fs::path(kept[1].str()).parent_path(), fs::path(folder));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, PlumoraDemoFault,
    ::testing::Values(
        FaultCase{"projects", "see the project list",
                  R"(.*the screen shows Label "Your projects could not be loaded\.")"},
        FaultCase{"start-response", "submit before answering",
                  R"(the form's questions did not appear: the screen shows alert "Could Not Open the Form")"},
        FaultCase{"save-answers", "watch the outbox row until the response is complete",
                  R"(the row stopped at "Upload failed")"},
        FaultCase{"submit", "watch the outbox row until the response is complete",
                  R"(the row stopped at "Upload failed")"},
        FaultCase{"mark-complete", "watch the outbox row until the response is complete",
                  R"(the row stopped at "Submission failed")"}),
    [](const ::testing::TestParamInfo<FaultCase> &param) {
        std::string name = param.param.call;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// The answers the portal refused are never lost: a tap on the failed row sends them again, and a
// start that fails again says so while the report stays in the outbox.
TEST_F(PlumoraDemo, ARowWhoseAnswersWereRefusedIsSentAgainFromItsAnswersOnATap) {
    DemoRun demo = run("--fault save-answers");
    const std::string &t = demo.transcript;
    EXPECT_EQ(demo.status, 1) << t;
    const std::string road = t.substr(0, t.find("\nFAILED")); // the failure report repeats calls
    EXPECT_EQ(all(road, std::regex(
                            R"(-> portal PUT /feedback/sp/feedback/form_responses/[0-9]+/answers\.json 503)"))
                  .size(),
              2u)
        << t;
    EXPECT_TRUE(std::regex_search(
        t, std::regex(
               R"(the participant taps the failed row\n(?:.*\n)*?   -> portal PUT [^\n]*answers\.json 503)")))
        << t;
    EXPECT_TRUE(std::regex_search(t, std::regex(R"(row 0 PLROutboxItemCell\n.*\n.*Label "Upload failed")")))
        << t;
    EXPECT_NE(t.find("alert \"Could Not Send\""), std::string::npos) << t;
    // Nothing reached the submissions host: no upload was made of a report without its answers.
    EXPECT_EQ(t.find("-> submissions POST"), std::string::npos) << t;
}

} // namespace
