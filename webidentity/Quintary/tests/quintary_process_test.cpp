// Quintary as a program: `quintary-host` opens the extension, so xpclaunch starts it; it signs in
// through the identity stand-in's proxy over loopback TLS while the host plays the provider's pages
// over the extension's driver socket, all on the test's virtual clock.
#include <testing/identity/extension_install.h>
#include <testing/identity/standin.h>
#include <testing/identity/standin_process.h>

#include <Panelry/remote_driver.h>
#include <sharing_standins/child_program.h>

#include <testing/device_environment.h>
#include <testing/launcher.h>

#include <foundation/clock.h>
#include <foundation/files.h>
#include <foundation/log.h>
#include <foundation/plist.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

using platform::Value;

class QuintaryProcessTest : public ::testing::Test {
protected:
    // The driver socket's path is set for the whole test process, before signIn starts any
    // program. The destructor unsets it so that later tests in the same binary do not find it.
    QuintaryProcessTest() {
        ::setenv(Panelry::kDriverSocketEnvironment, testing_identity::kQuintaryDriverSocket, 1);
        // Only the folder is handed to the installer: a program at /x/bin/Quintary gives /x/bin.
        const std::string bin = testing_support::Launcher::program("Quintary");
        // A constructor cannot use ASSERT_TRUE, which returns, so a failed installation is
        // recorded and the test body still runs.
        EXPECT_TRUE(testing_identity::installQuintary(bin.substr(0, bin.rfind('/'))).ok());
    }
    ~QuintaryProcessTest() override { ::unsetenv(Panelry::kDriverSocketEnvironment); }

    // Starts the stand-in with `arguments`, then the launcher, and runs the host to its end.
    sharing_standins::ProgramRun signIn(const std::vector<std::string> &standinArguments,
                                        const std::vector<std::string> &hostArguments) {
        standin_ = std::make_unique<testing_identity::StandinProcess>(
            testing_support::Launcher::program("identity-standin"), standinArguments);
        // These are EXPECT checks because ASSERT needs a function returning void. After a failure
        // the run goes on and its lines help to explain it.
        EXPECT_TRUE(standin_->ready()) << standin_->readyLine();
        EXPECT_TRUE(launcher_.start());
        std::vector<std::string> argv{testing_support::Launcher::program("quintary-host")};
        argv.insert(argv.end(), hostArguments.begin(), hostArguments.end());
        // Time moves only while the host waits, in steps well inside the connection's time-out.
        auto run = sharing_standins::runProgram(
            argv, [] { platform::Clock::advance(std::chrono::milliseconds(50)); });
        // The launcher is asked for its child while it is still running, before stop().
        quintaryRan_ = launcher_.child("Quintary") > 0;
        launcher_.stop();
        auto log = platform::files::readFile("/var/log/com.corvane.Quintary.log");
        // Both logs join the host's own lines so that joined() prints everything on a failure. An
        // unreadable log becomes an empty entry. The prefixes also keep these entries from
        // starting with "attachment ", which the first test filters by.
        run.lines.push_back("(extension's log) " +
                            (log.ok() ? std::string(log->begin(), log->end()) : std::string()));
        run.lines.push_back("(launcher's log) " + launcher_.log());
        standin_.reset();
        return run;
    }
    // A missing log file reads as an empty string. A check that some text is absent would then
    // pass by itself, so it needs a check beside it that expected text is present.
    static std::string systemLog() {
        std::ifstream log(platform::log::systemLogPath());
        return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    }
    static std::string joined(const sharing_standins::ProgramRun &run) {
        std::string text;
        for (const auto &line : run.lines)
            text += line + "\n";
        return text;
    }

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
    testing_support::Launcher launcher_{env_.root()};
    std::unique_ptr<testing_identity::StandinProcess> standin_;
    bool quintaryRan_ = false;
};

TEST_F(QuintaryProcessTest, TheHostSignsInThroughTheStartedExtensionAndGetsTheTokensBack) {
    auto run = signIn({"--youtube-username", "ada-videos"}, {"--username", "ada@example.org", "--youtube"});
    EXPECT_EQ(run.status, 0) << joined(run) << launcher_.log();
    EXPECT_TRUE(quintaryRan_) << "xpclaunch started the extension for the host";
    EXPECT_TRUE(run.has("page allowed")) << joined(run);
    EXPECT_TRUE(run.has("redirect refused")) << "the redirect with the code never loads";
    EXPECT_TRUE(run.has("completed"));
    const std::vector<std::string> expected{
        "attachment token length " + std::to_string(std::string(testing_identity::kIssuedAccessToken).size()),
        "attachment refreshToken length " +
            std::to_string(std::string(testing_identity::kIssuedRefreshToken).size()),
        "attachment username length 15", "attachment youTubeUsername length 10"};
    std::vector<std::string> attachments;
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    // Comparing the collected vector then checks order and number as well as content.
    for (const auto &line : run.lines)
        if (line.rfind("attachment ", 0) == 0)
            attachments.push_back(line);
    EXPECT_EQ(attachments, expected);

    const auto requests = testing_identity::readRecord();
    // This stops the test on a wrong count because the lines below index both entries. The
    // provider's page adds no request, since the host plays it.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"].textOr(), testing_identity::kAuthorityPath) << "the proxy first";
    EXPECT_EQ(requests[1]["form"]["grant_type"].textOr(), "authorization_code");
    EXPECT_EQ(requests[1]["form"]["code"].textOr(), testing_identity::kSignInCode);

    const std::string log = systemLog();
    EXPECT_NE(log.find("Verified this challenge is Corvane's EV SSL certificate"), std::string::npos) << log;
    EXPECT_NE(log.find("did completeRequestReturningItems: with expired NO"), std::string::npos);
    // The user name is searched for both as typed and percent-encoded, because a logged URL would
    // carry the second form. The name login_hint would give away a logged query even if its value
    // were cut.
    for (const char *secret : {"ada@example.org", "ada%40example.org", "login_hint",
                               testing_identity::kIssuedAccessToken, testing_identity::kIssuedRefreshToken,
                               testing_identity::kSignInCode, testing_identity::kClientSecret})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(QuintaryProcessTest,
       AProxyThatIsNotTheMakersOrAsksForAPasswordCancelsTheRequestWithTheConnectionsError) {
    struct Case {
        const char *variant;
        const char *outcome;
        bool refusedCertificate;
    };
    // A password challenge ends like a refused certificate, with the same error and log message.
    // The last two rows do not: an answer without a redirect gives the extension's own code 3, and
    // a refused connection gives -1004 before any certificate is seen.
    const std::vector<Case> cases{
        {"wrong-organization", "cancelled QOBURLErrorDomain -999", true},
        {"no-ev", "cancelled QOBURLErrorDomain -999", true},
        {"untrusted", "cancelled QOBURLErrorDomain -999", true},
        {"basic-challenge", "cancelled QOBURLErrorDomain -999", true},
        {"no-redirect", "cancelled com.corvane.Quintary 3", false},
        {"refused", "cancelled QOBURLErrorDomain -1004", false},
    };
    for (const auto &c : cases) {
        // The temporary stream empties the log and closes at the end of the statement. Without
        // this the message from the first four rows would still be found in the last two, which
        // expect it to be absent.
        std::ofstream(platform::log::systemLogPath(), std::ios::trunc);
        auto run = signIn({"--proxy", c.variant}, {"--username", "ada@example.org"});
        EXPECT_EQ(run.status, 1) << c.variant << "\n" << joined(run);
        EXPECT_TRUE(run.has(c.outcome)) << c.variant << "\n" << joined(run);
        // Comparing with the flag checks both directions: the message must appear for a refused
        // certificate and must be missing otherwise.
        EXPECT_EQ(systemLog().find("Failed to identify Corvane's EV certificate. Cancelling.") !=
                      std::string::npos,
                  c.refusedCertificate)
            << c.variant;
    }
}

TEST_F(QuintaryProcessTest, CancelAndAMissingInputItemEndTheRequest) {
    auto cancelled = signIn({}, {"--cancel"});
    EXPECT_TRUE(cancelled.has("cancel tapped")) << joined(cancelled);
    EXPECT_TRUE(cancelled.has("cancelled without error")) << joined(cancelled);
    // The second run starts its own programs, so the cancelled request before it has no part in
    // this result. A missing item has its own code, 2, while a tap on Cancel carries no error.
    auto empty = signIn({}, {"--no-item"});
    EXPECT_TRUE(empty.has("cancelled com.corvane.Quintary 2")) << joined(empty);
}

} // namespace
