// The crash-log mover's stand-in: what it moves, how its script answers, and the program under
// xpclaunch reached by the framework's log mover.
#include <LogAgents/crash_mover.h>
#include <LogAgents/standin_script.h>

#include <Sondex/log_mover.h>

#include <foundation/files.h>

#include <testing/device_environment.h>
#include <testing/launcher.h>

#include <gtest/gtest.h>

#include <thread>

using platform::Value;

namespace {

// The test framework builds a new fixture for each test, so env_ is set up and torn down around
// every one and no logs, scripts or request counts are meant to carry over.
class CrashMoverTest : public ::testing::Test {
protected:
    // The file holds its own name as contents, which lets a test tell it from a file of the same
    // name written elsewhere. A failed assertion in here returns from this helper only; the
    // calling test goes on.
    void systemLog(const std::string &name) {
        ASSERT_TRUE(platform::files::createFolder(logagents::kSystemCrashLogFolder, true).ok());
        ASSERT_TRUE(
            platform::files::writeAtomically(std::string(logagents::kSystemCrashLogFolder) + "/" + name, name)
                .ok());
    }
    static bool inUserFolder(const std::string &name) {
        return platform::files::exists(std::string(logagents::kUserCrashLogFolder) + "/" + name);
    }
    testing_support::DeviceEnvironment env_;
};

TEST_F(CrashMoverTest, MovesTopLevelFilesByTheTextAfterTheLastDot) {
    // The text after the last dot decides: "a.log.0" counts as "0" and not as "log", and "plain"
    // has an empty extension.
    for (const char *name : {"a.log.0", "a.log.1", "b.log", "c.ips", "plain"})
        systemLog(name);
    // The link's name matches "log" and its target exists, so only its being a link can keep it
    // from moving.
    ASSERT_TRUE(platform::files::createSymbolicLink(
                    std::string(logagents::kSystemCrashLogFolder) + "/link.log", "b.log")
                    .ok());
    auto moved =
        logagents::moveLogs(Value::dictionary({{"Extensions", Value::array({Value("0"), Value("log")})}}));
    // Comparing whole vectors checks the order of the answer too, not just which files moved.
    EXPECT_EQ(moved, (std::vector<std::string>{"a.log.0", "b.log"}));
    EXPECT_TRUE(inUserFolder("a.log.0") && inUserFolder("b.log") && !inUserFolder("a.log.1"));
    EXPECT_FALSE(inUserFolder("link.log"));
    // An empty extension selects names without a dot, and nothing else.
    EXPECT_EQ(logagents::moveLogs(Value::dictionary({{"Extensions", Value::array({Value("")})}})),
              (std::vector<std::string>{"plain"}));
    // Without an Extensions key there is no filter. The three earlier moves took "a.log.0",
    // "b.log" and "plain", so two files are left, and the link still is not among them.
    EXPECT_EQ(logagents::moveLogs(Value::dictionary()), (std::vector<std::string>{"a.log.1", "c.ips"}));
}

TEST_F(CrashMoverTest, NeverMovesOverALogOfTheUserFolder) {
    systemLog("x.log");
    ASSERT_TRUE(platform::files::createFolder(logagents::kUserCrashLogFolder, true).ok());
    ASSERT_TRUE(
        platform::files::writeAtomically(std::string(logagents::kUserCrashLogFolder) + "/x.log", "kept")
            .ok());
    EXPECT_TRUE(logagents::moveLogs(Value::dictionary()).empty());
    // The system file holds "x.log" and the user file "kept", so reading "kept" shows that the
    // contents survived as well as the name.
    EXPECT_EQ(env_.root().readFile("/private/var/mobile/Library/Logs/Faultledger/x.log"), "kept");
    EXPECT_TRUE(platform::files::exists(std::string(logagents::kSystemCrashLogFolder) + "/x.log"));
    EXPECT_TRUE(env_.log().contains("not moving /Library/Logs/Faultledger/x.log"));
}

// The framework's mover against the stand-in in this process, for each scripted answer.
TEST_F(CrashMoverTest, EveryAnswerButSuccessIsALevelFourLineAndMovesNothing) {
    auto server = logagents::CrashMoverServer::start();
    ASSERT_TRUE(server.ok());
    for (const char *answer : {"false", "no-success", "error"}) {
        // A failed move leaves the file where it was, so each round writes the same file again and
        // starts from the same state.
        systemLog("s.log");
        ASSERT_TRUE(
            logagents::writeScript(logagents::kCrashMoverName, Value::dictionary({{"answer", Value(answer)}}))
                .ok());
        // Cleared each round, so that a failure line from the previous answer cannot satisfy this
        // one's check.
        env_.log().clear();
        SDQLogMover::moveSystemLogsWithExtensions(std::vector<std::string>{"log"});
        EXPECT_TRUE(env_.log().contains("Moving the system logs failed")) << answer;
        EXPECT_FALSE(inUserFolder("s.log")) << answer;
    }
    ASSERT_TRUE(
        logagents::writeScript(logagents::kCrashMoverName, Value::dictionary({{"answer", Value("success")}}))
            .ok());
    env_.log().clear();
    SDQLogMover::moveSystemLogsWithExtensions(std::nullopt);
    EXPECT_TRUE(inUserFolder("s.log"));
    EXPECT_FALSE(env_.log().contains("Moving the system logs"));
    auto requests = logagents::loggedRequests(logagents::kCrashMoverName);
    // Three failing rounds and one success make four: a request is logged whatever the script
    // answers. Entry 0 carries the extension list, and entry 3 is an empty dictionary because
    // nullopt sends no Extensions key.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], Value::dictionary({{"Extensions", Value::array({Value("log")})}}));
    EXPECT_EQ(requests[3], Value::dictionary());
}

TEST_F(CrashMoverTest, ADroppedRequestEndsAfterSixtySecondsAndNoServiceAtOnce) {
    // No server is running yet, so this call fails on this thread without the clock being
    // advanced.
    SDQLogMover::moveSystemLogsWithExtensions(std::nullopt);
    EXPECT_TRUE(env_.log().contains("Moving the system logs failed: no answer"));
    auto server = logagents::CrashMoverServer::start();
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(
        logagents::writeScript(logagents::kCrashMoverName, Value::dictionary({{"answer", Value("dropped")}}))
            .ok());
    // The call blocks until its timeout, so it needs its own thread while this one moves the
    // clock.
    std::thread caller([] { SDQLogMover::moveSystemLogsWithExtensions(std::nullopt); });
    // The logged request proves that the call is under way. Advancing the clock before that could
    // use up the time before the request was sent.
    while (logagents::loggedRequests(logagents::kCrashMoverName).empty())
        std::this_thread::yield();
    // 59 seconds must not be enough, and the one second that follows makes 60 and ends the wait.
    platform::Clock::advance(platform::seconds(59));
    EXPECT_FALSE(env_.log().contains("timed out"));
    platform::Clock::advance(platform::seconds(1));
    // Joining first makes sure the caller has finished and written its line before the log is
    // read.
    caller.join();
    EXPECT_TRUE(env_.log().contains("Moving the system logs timed out"));
}

TEST_F(CrashMoverTest, TheProgramMovesWhenTheFrameworkAsksThroughTheLauncher) {
    // Here the mover runs as a program of its own, so the framework reaches it by service name
    // through the launcher and not through a server object in this process.
    testing_support::Launcher launcher(env_.root());
    launcher.addService(
        "crash_mover.plist",
        Value::dictionary({{"name", Value(logagents::kCrashMoverName)},
                           {"program", Value(testing_support::Launcher::program("crash_mover"))},
                           {"services", Value::array({Value(logagents::kCrashMoverService)})}}));
    std::string why;
    ASSERT_TRUE(launcher.start(&why)) << why;
    systemLog("p.ips");
    SDQLogMover::moveSystemLogsWithExtensions(std::vector<std::string>{"ips"});
    EXPECT_TRUE(inUserFolder("p.ips"));
    // The program writes its request log under the shared device root, which is why this process
    // can count it.
    EXPECT_EQ(logagents::loggedRequests(logagents::kCrashMoverName).size(), 1u);
}

} // namespace
