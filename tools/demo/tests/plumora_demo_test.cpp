// plumora-demo as `make demo` runs it, with HOME and TMPDIR on an empty folder: the application is
// driven from sign-in through a composed, answered, gathered and submitted report to its summary;
// the response ends complete with an archive that holds the gathered logs, nothing is left behind,
// and a refused call stops the road at the step that waits for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

    // The file-zone answer names the gathered logs, and each is in the archive.
    std::smatch fileZone;
    ASSERT_TRUE(std::regex_search(
        t, fileZone, std::regex(std::string(R"(\(question )") + kFileZoneQuestion + R"(\): \[(.*)\])")))
        << t;
    const std::string fileZoneValues = fileZone[1].str();
    auto named = all(fileZoneValues, std::regex(R"re("([^"]+)")re"));
    EXPECT_EQ(named.size(), 2u) << t;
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

TEST_F(PlumoraDemo, ARefusedMarkCompleteStopsTheRoadAtTheWaitingStepAndKeepsTheRoot) {
    DemoRun demo = run("--fault mark-complete");
    const std::string &t = demo.transcript;
    EXPECT_EQ(demo.status, 1) << t;
    EXPECT_TRUE(std::regex_search(
        t,
        std::regex(
            R"(FAILED at step [0-9]+ \(watch the outbox row until the response is complete\): the row stopped at "Submission failed")")))
        << t;
    EXPECT_TRUE(std::regex_search(
        t,
        std::regex(
            R"(last calls:\n(?:.*\n)*   -> portal PUT /feedback/sp/feedback/forms/[0-9]+/form_responses/[0-9]+\.json 503)")))
        << t;
    std::smatch kept;
    ASSERT_TRUE(std::regex_search(t, kept, std::regex(R"(device root kept at (.+))"))) << t;
    EXPECT_TRUE(fs::is_directory(kept[1].str()));
    EXPECT_EQ(fs::path(kept[1].str()).parent_path(), fs::path(folder));
}

} // namespace
