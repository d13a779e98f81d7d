// Robustness of a submission with files across real processes: plumora-data-driver is started as a
// child in the test's device root (on the test's clock) against the portal stand-in, then killed or
// faulted mid-upload and started again. Each road must end with the report completed exactly once,
// after the submissions host holds the very archive that lies on disk, and nothing lost on the way.
// Waits end on the driver's output lines and the stand-in's arrivals, never on time.
#include "driver_process.h"

#include <PlumoraData/archive.h>
#include <PlumoraData/testing/environment_test.h>

#include <testing/portal/portal_standin.h>

#include <foundation/files.h>
#include <foundation/path.h>
#include <foundation/process.h>
#include <net/url_session.h>
#include <security/digest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace {

using plr_test::DriverProcess;
using testing_http::Fault;
using testing_http::Release;
using testing_portal::Route;

constexpr int64_t kResponseID = 5001; // the fixtures' draft, whose area asks for Wi-Fi files
constexpr size_t kNoiseBytes = 512 * 1024;

std::string sha256Hex(const std::string &hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return platform::security::lowerHex(platform::security::sha256(platform::security::bytesOf(bytes)));
}

// The shipped fixtures with the requirements of project 101 pointed at two of the platform's
// extensions, which this device's fakes provide.
testing_portal::FixtureSet fixturesWithKnownExtensions(const std::string &folder) {
    auto loaded = testing_portal::FixtureSet::copyWithTextEdits(
        folder, "projects/101.json",
        {{"com\\.corvane\\.sondex\\.wifi", "com.corvane.Sondex.WiFi"},
         {"com\\.corvane\\.sondex\\.sysdiagnose", "com.corvane.Sondex.Syslog"}});
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() ? *loaded : testing_portal::FixtureSet::standard();
}

// On virtual time, which the children follow (the clock page lies in the device root).
class RobustnessTest : public plr_test::EnvironmentTest {
protected:
    RobustnessTest() : EnvironmentTest(testing_support::ClockMode::Virtual) {}
    void SetUp() override {
        root().writeFile(
            platform::process::kSystemVersionPath,
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ProductName</key><string>Wrist "
            "Phone OS</string><key>ProductVersion</key><string>10.3</string><key>ProductBuildVersion</key>"
            "<string>14E277</string></dict></plist>");
        root().writeFile(
            "/Library/Sondex/FakeExtensions.json",
            R"({"extensions": {)"
            R"("com.corvane.Sondex.WiFi": {"items": [{"name": "wifi-radio.log", "size": 200000}]},)"
            R"("com.corvane.Sondex.Syslog": {"items": [{"name": "sysdiagnose_1.tar.gz", "size": 90000}]}}})");
        testing_portal::PortalStandin::Options options;
        options.fixtures = fixturesWithKnownExtensions(root().path() + "/portal-fixtures");
        portal = testing_portal::PortalStandin::start(std::move(options));
        // Every completion is held at its arrival, so the test can see what the receiver held then.
        completions = std::make_shared<Release>();
        portal->fault(Route::MarkComplete, Fault::delayed(completions));
    }
    void TearDown() override {
        completions->release();
        portal.reset();
    }

    std::vector<std::string> driverArgs(const std::string &mode,
                                        const std::vector<std::string> &flags = {}) const {
        std::vector<std::string> args{mode,
                                      std::to_string(kResponseID),
                                      "--portal",
                                      portal->portalBase(),
                                      "--staging",
                                      portal->hostRoot(),
                                      "--submissions",
                                      portal->submissionsRoot(),
                                      "--user",
                                      portal->participant().userName,
                                      "--noise",
                                      std::to_string(kNoiseBytes)};
        args.insert(args.end(), flags.begin(), flags.end());
        return args;
    }
    // The archive's device path as the submitting run announced it.
    void readArchivePath(DriverProcess &run) {
        auto line = run.waitForLine("archive ");
        ASSERT_TRUE(line) << run.transcript();
        archive = line->substr(std::string("archive ").size());
        folder = PLRArchive::folderOfArchive(archive);
    }
    bool onDisk(const std::string &devicePath) {
        return std::filesystem::exists(root().hostPath(devicePath));
    }
    std::string archiveSHA256() { return sha256Hex(root().hostPath(archive)); }

    // The completion has arrived (and is held): the receiver must already hold the archive whole.
    void expectCompletionAfterTheArchiveArrived(const std::string &sha) {
        ASSERT_TRUE(completions->waitForArrivals());
        size_t held = 0;
        for (const auto &upload : portal->uploads()) {
            EXPECT_TRUE(upload.complete);
            if (upload.status == 200 && upload.sha256 == sha && upload.rejection.empty())
                ++held;
        }
        EXPECT_GE(held, 1u) << "the receiver holds the archive when the completion arrives";
        completions->release();
    }
    // The road's end: completed once with files; the archive, its folder, the record and the spooled
    // upload gone.
    void expectCompletedOnce(DriverProcess &run) {
        ASSERT_TRUE(run.waitForLine("completed")) << run.transcript();
        EXPECT_EQ(run.exitStatus(), 0) << run.transcript();
        EXPECT_EQ(portal->requests(Route::MarkComplete).size(), 1u);
        auto state = portal->response(kResponseID);
        ASSERT_TRUE(state);
        EXPECT_TRUE(state->isComplete);
        EXPECT_TRUE(state->usedFiler);
        EXPECT_FALSE(onDisk(archive));
        EXPECT_FALSE(onDisk(folder));
        EXPECT_TRUE(platform::net::pendingBackgroundSessions().empty())
            << "no upload is left to be sent again";
    }

    std::unique_ptr<testing_portal::PortalStandin> portal;
    std::shared_ptr<Release> completions;
    std::string archive, folder;
};

TEST_F(RobustnessTest, AKilledRunsUploadIsFinishedByTheNextRun) {
    auto halfway = std::make_shared<Release>();
    portal->fault(Route::Submit, Fault::holdRequestBodyAfter(kNoiseBytes / 2, halfway), 1);
    std::string sha;
    {
        DriverProcess first(driverArgs("submit"));
        ASSERT_NO_FATAL_FAILURE(readArchivePath(first));
        ASSERT_TRUE(halfway->waitForArrivals()) << first.transcript();
        sha = archiveSHA256();
        first.kill();
    }
    halfway->release(); // the held reader goes on with whatever the killed run had sent
    EXPECT_TRUE(onDisk(archive));
    EXPECT_TRUE(onDisk(folder));
    EXPECT_TRUE(portal->requests(Route::MarkComplete).empty());

    // The next run's background session sends the spooled upload again from its first byte.
    DriverProcess second(driverArgs("follow"));
    expectCompletionAfterTheArchiveArrived(sha);
    expectCompletedOnce(second);
    // What the killed run had already handed to the socket may still reach the receiver whole;
    // whatever it holds is that one archive, never a part of it.
    const auto uploads = portal->uploads();
    ASSERT_FALSE(uploads.empty());
    for (const auto &upload : uploads)
        EXPECT_EQ(upload.sha256, sha);
    EXPECT_EQ(uploads.back().feedbackID, kResponseID);
    std::vector<std::string> names;
    for (const auto &entry : uploads.back().entries)
        names.push_back(entry.name);
    EXPECT_NE(std::find(names.begin(), names.end(), "wifi-radio.log"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "noise.bin"), names.end());
    EXPECT_EQ(names.back(), "__fileclerk.json");
}

TEST_F(RobustnessTest, AnUploadOutcomeLeftUndeliveredByAKilledRunReachesTheNextRun) {
    std::string sha;
    {
        DriverProcess first(driverArgs("submit", {"--hold-upload-events"}));
        ASSERT_NO_FATAL_FAILURE(readArchivePath(first));
        ASSERT_TRUE(first.waitForLine("upload ended")) << first.transcript();
        sha = archiveSHA256();
        first.kill();
    }
    ASSERT_EQ(portal->uploads().size(), 1u);
    EXPECT_TRUE(portal->requests(Route::MarkComplete).empty());

    // The next run's session delivers the spooled outcome as soon as it exists.
    DriverProcess second(driverArgs("follow"));
    expectCompletionAfterTheArchiveArrived(sha);
    expectCompletedOnce(second);
    EXPECT_EQ(portal->uploads().size(), 1u) << "an upload that reached its outcome is not sent again";
}

struct UploadFault {
    const char *name;
    Fault fault;
};

void PrintTo(const UploadFault &f, std::ostream *os) { *os << f.name; }

class FailedUploadTest : public RobustnessTest, public ::testing::WithParamInterface<UploadFault> {};

TEST_P(FailedUploadTest, StopsResumableAndOneResumeCompletesIt) {
    portal->fault(Route::Submit, GetParam().fault, 1);
    std::string sha;
    {
        DriverProcess first(driverArgs("submit"));
        ASSERT_NO_FATAL_FAILURE(readArchivePath(first));
        ASSERT_TRUE(first.waitForLine("stopped at stage 3")) << first.transcript();
        EXPECT_EQ(first.exitStatus(), 2);
    }
    ASSERT_TRUE(onDisk(archive));
    EXPECT_TRUE(onDisk(folder + "/noise.bin"));
    EXPECT_TRUE(portal->requests(Route::MarkComplete).empty());
    sha = archiveSHA256();

    DriverProcess second(driverArgs("follow", {"--resume"}));
    ASSERT_TRUE(second.waitForLine("resumed")) << second.transcript();
    expectCompletionAfterTheArchiveArrived(sha);
    expectCompletedOnce(second);
    EXPECT_EQ(portal->requests(Route::FilerToken).size(), 2u) << "the resume asks for a new token";
    EXPECT_EQ(portal->uploads().back().authToken, portal->issuedFilerTokens().rbegin()->second);
}

INSTANTIATE_TEST_SUITE_P(Uploads, FailedUploadTest,
                         ::testing::Values(UploadFault{"DroppedMidBody",
                                                       Fault::dropRequestBody(kNoiseBytes / 2)},
                                           UploadFault{"ServerError", Fault::statusCode(500)}),
                         [](const auto &param) { return std::string(param.param.name); });

// A kill at 8 MiB into packing, and another into the resume's rebuild, never leave a file under the
// archive's name; the third run packs it whole and sends that.
TEST_F(RobustnessTest, AnArchiveCutByAKillIsNeverSentAndIsPackedAgain) {
    const std::string at = std::to_string(8 << 20);
    auto bigNoise = [&](std::vector<std::string> args) {
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--noise")
                args[i + 1] = std::to_string(12 << 20);
        return args;
    };
    {
        DriverProcess first(bigNoise(driverArgs("submit", {"--hold-packing-at", at})));
        ASSERT_NO_FATAL_FAILURE(readArchivePath(first));
        ASSERT_TRUE(first.waitForLine("packing held")) << first.transcript();
        first.kill();
    }
    EXPECT_FALSE(onDisk(archive));
    EXPECT_TRUE(onDisk(folder + "/noise.bin"));
    {
        DriverProcess second(driverArgs("follow", {"--resume", "--hold-packing-at", at}));
        ASSERT_TRUE(second.waitForLine("packing held")) << second.transcript();
        second.kill();
    }
    EXPECT_FALSE(onDisk(archive));
    EXPECT_TRUE(portal->submissionRequests().empty());

    DriverProcess third(driverArgs("follow", {"--resume"}));
    ASSERT_TRUE(completions->waitForArrivals()) << third.transcript();
    const std::string sha = archiveSHA256();
    ASSERT_EQ(portal->uploads().size(), 1u);
    EXPECT_EQ(portal->uploads().back().sha256, sha);
    EXPECT_TRUE(portal->uploads().back().archiveError.empty()) << portal->uploads().back().archiveError;
    completions->release();
    expectCompletedOnce(third);
}

// A refused completion is sent again alone: the host's archive is not uploaded twice.
TEST_F(RobustnessTest, ARefusedCompletionIsSentAgainByTheNextRunAlone) {
    portal->fault(Route::MarkComplete, Fault::statusCode(500), 1);
    {
        DriverProcess first(driverArgs("submit"));
        ASSERT_NO_FATAL_FAILURE(readArchivePath(first));
        ASSERT_TRUE(first.waitForLine("stopped at stage 5")) << first.transcript();
        EXPECT_EQ(first.exitStatus(), 2);
    }
    DriverProcess second(driverArgs("follow", {"--resume"}));
    ASSERT_TRUE(second.waitForLine("resumed")) << second.transcript();
    ASSERT_TRUE(second.waitForLine("completed")) << second.transcript();
    EXPECT_EQ(second.exitStatus(), 0);
    EXPECT_EQ(portal->requests(Route::FilerToken).size(), 1u);
    EXPECT_EQ(portal->uploads().size(), 1u);
    EXPECT_EQ(portal->requests(Route::MarkComplete).size(), 2u);
    EXPECT_FALSE(onDisk(archive));
    EXPECT_FALSE(onDisk(folder));
}

// The portal completed the report but this side never heard so (the reply cut after one byte, or
// the run killed while the reply was held): the next run's refresh finds it complete and removes
// everything of its submission, without a second completion. The parameter: killed while held.
class CompletedReportTest : public RobustnessTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CompletedReportTest, AReportThePortalCompletedLeavesNothingBehindInTheNextRun) {
    const bool killed = GetParam();
    if (!killed)
        portal->fault(Route::MarkComplete, Fault::dropResponseBody(1), 1);
    {
        DriverProcess first(driverArgs("submit"));
        ASSERT_NO_FATAL_FAILURE(readArchivePath(first));
        if (killed) {
            ASSERT_TRUE(completions->waitForArrivals()) << first.transcript();
            first.kill();
            completions->release();
        } else {
            ASSERT_TRUE(first.waitForLine("stopped at stage 5")) << first.transcript();
            EXPECT_EQ(first.exitStatus(), 2);
        }
    }
    EXPECT_TRUE(onDisk(archive));
    DriverProcess second(driverArgs("follow"));
    ASSERT_TRUE(second.waitForLine("completed")) << second.transcript();
    EXPECT_EQ(second.exitStatus(), 0);
    EXPECT_EQ(portal->requests(Route::MarkComplete).size(), 1u);
    EXPECT_EQ(portal->uploads().size(), 1u);
    EXPECT_FALSE(onDisk(archive));
    EXPECT_FALSE(onDisk(archive + ".part"));
    EXPECT_FALSE(onDisk(folder));
    EXPECT_FALSE(onDisk(platform::deletingLastPathComponent(archive) + "/__fileclerk.json"));
}

INSTANTIATE_TEST_SUITE_P(Runs, CompletedReportTest, ::testing::Bool(), [](const auto &param) {
    return std::string(param.param ? "KilledWhileHeld" : "ReplyCut");
});

// Answers the portal refused are sent again from the saved ones by the next run, which then goes
// on with the files; the portal holds each answer once.
TEST_F(RobustnessTest, RefusedAnswersAreSentAgainByTheNextRun) {
    const size_t answers = portal->response(kResponseID)->answers.size();
    portal->fault(Route::SaveAnswers, Fault::statusCode(500), 1);
    {
        DriverProcess first(driverArgs("submit"));
        ASSERT_NO_FATAL_FAILURE(readArchivePath(first));
        ASSERT_TRUE(first.waitForLine("submission failed")) << first.transcript();
        EXPECT_EQ(first.exitStatus(), 1);
    }
    EXPECT_TRUE(onDisk(folder + "/noise.bin"));
    EXPECT_TRUE(portal->requests(Route::FilerToken).empty());

    DriverProcess second(driverArgs("follow", {"--resume"}));
    ASSERT_TRUE(second.waitForLine("resumed")) << second.transcript();
    ASSERT_TRUE(completions->waitForArrivals()) << second.transcript();
    completions->release();
    expectCompletedOnce(second);
    auto state = portal->response(kResponseID);
    EXPECT_EQ(state->answerSaves, 1u);
    EXPECT_EQ(state->answers.size(), answers);
    EXPECT_EQ(portal->requests(Route::SaveAnswers).size(), 2u);
    ASSERT_EQ(portal->uploads().size(), 1u);
    EXPECT_EQ(portal->uploads().back().entries.back().name, "__fileclerk.json");
}

} // namespace
