// The bad-credentials alert across processes: `accountsd-host` renews with the plug-in while
// gantreyd (started by xpclaunch) shows the alert, answered by devicectl from another process.
#include "fixture.h"

#include <gantreyd/protocol.h>

#include <testing/launcher.h>

#include <foundation/preferences.h>

#include <sstream>
#include <thread>

namespace soltrane_tests {

namespace {

// Checks that the answer to the bad-credentials alert, or the lack of one, becomes the renewal's
// result. Setup gives devicectl the control entitlement, starts gantreyd and makes the token
// endpoint refuse the refresh, so that a renewal reaches the alert. One thread then runs the host,
// which waits on the alert, while the test thread polls for the alert and answers it. An atomic
// flag ends the polling if the host finishes first.
class SoltraneAlertProcessTest : public SoltraneProcessTest {
protected:
    void SetUp() override {
        const std::string devicectl = testing_support::Launcher::program("devicectl");
        auto table = platform::plist::writeXML(
            Value::dictionary({{devicectl, Value::dictionary({{gantreyd::kControlEntitlement, true}})}}));
        ASSERT_TRUE(table.ok());
        env_.root().writeFile("/etc/xpc/entitlements.plist", *table);
        launcher_.addService("gantreyd.plist",
                             Value::dictionary({{"name", "gantreyd"},
                                                {"program", testing_support::Launcher::program("gantreyd")},
                                                {"services", Value::array({gantreyd::kServiceName})},
                                                {"socketMode", "0666"}}));
        std::string why;
        ASSERT_TRUE(launcher_.start(&why)) << why;
        server_->route("POST", "/o/oauth2/token",
                       testing_http::Reply::text("{\"error\":\"invalid_grant\"}", 400));
    }

    // The identifier of the one alert up, once there is one (none when the host ended first).
    std::string alertUp(const std::atomic<bool> &hostEnded) {
        while (!hostEnded) {
            std::string listed;
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test; an empty listing simply leads to another poll.
            if (launcher_.run("devicectl", {"alerts"}, &listed) == 0 && listed.rfind("alert ", 0) == 0) {
                // Kept for the checks on header and buttons, which run after the alert has gone.
                lastListing_ = listed;
                std::istringstream words(listed);
                std::string word, identifier;
                words >> word >> identifier;
                return identifier;
            }
        }
        return {};
    }

    // Renews with the alert answered by `answer` ("default", "alternate", "cancel", or "" to leave it).
    sharing_standins::ProgramRun renewAnswering(const std::string &answer) {
        std::atomic<bool> ended{false};
        sharing_standins::ProgramRun run;
        // play() returns only when the host has finished, and the host waits for the answer, so it
        // needs a thread of its own. The result is read only after join(), which is why it needs
        // no lock.
        std::thread host([&] {
            run = play(
                script(account(true, oauth("old", kRefreshToken)), {renew(false)},
                       Value::dictionary(
                           {{"keychain", Value::dictionary({{"acct-1", oauth("old", kRefreshToken)}})}})));
            ended = true;
        });
        const std::string identifier = alertUp(ended);
        // A failure here must not leave the function early: destroying the thread object before
        // join() would terminate the test process.
        EXPECT_FALSE(identifier.empty()) << "no alert went up";
        if (!identifier.empty() && !answer.empty()) {
            EXPECT_EQ(launcher_.run("devicectl", {"answer", identifier, answer}), 0);
        }
        host.join();
        return run;
    }

    testing_support::Launcher launcher_{env_.root()};
    std::string lastListing_;
};

TEST_F(SoltraneAlertProcessTest, TheAlertsAnswerDecidesTheRenewalResult) {
    struct Case {
        const char *answer;
        const char *result;
        const char *log;
    };
    // Both buttons count as an answer, so "Cancel", the default button, yields result 1 just as
    // "Settings" does. Only dismissing the alert yields result 2, and that case expects no
    // particular log line.
    const std::vector<Case> cases{
        {"default", "result 1", "log 5 accountsd: User cancelled out of Google authentication alert"},
        {"alternate", "result 1",
         "log 5 accountsd: User requested transfer to settings from Google authentication alert"},
        {"cancel", "result 2", nullptr},
    };
    for (const auto &c : cases) {
        auto run = renewAnswering(c.answer);
        // The numbers in brackets are lengths: token(3) is "old", so the credential is still the
        // one the account started with.
        EXPECT_EQ(results(run),
                  (std::vector<std::string>{
                      c.result, "account acct-1 authenticated NO oauth2 token(3) refreshToken(23)"}))
            << c.answer << ::testing::PrintToString(run.lines);
        if (c.log) {
            EXPECT_TRUE(run.has(c.log)) << c.answer << ::testing::PrintToString(run.lines);
        }
        EXPECT_NE(lastListing_.find("header \"Your password for \"ada@example.org\" is incorrect\" message "
                                    "\"Mail could not sign in\""),
                  std::string::npos)
            << lastListing_;
        EXPECT_NE(lastListing_.find("default \"Cancel\" alternate \"Settings\""), std::string::npos)
            << lastListing_;
    }
}

TEST_F(SoltraneAlertProcessTest, AnUnansweredAlertEndsAfterItsTimeOutAsFailed) {
    // The fixture runs on a virtual clock, so the 600 seconds of the default alert timeout are
    // measured on that clock and not waited for in real time.
    const auto started = platform::Clock::monotonic();
    auto run = renewAnswering("");
    EXPECT_EQ(results(run),
              (std::vector<std::string>{"result 2",
                                        "account acct-1 authenticated NO oauth2 token(3) refreshToken(23)"}))
        << ::testing::PrintToString(run.lines);
    EXPECT_GE(platform::Clock::monotonic() - started, platform::seconds(600));
    std::string listed;
    EXPECT_EQ(launcher_.run("devicectl", {"alerts"}, &listed), 0);
    EXPECT_EQ(listed, "") << "the alert was taken down";
}

} // namespace

} // namespace soltrane_tests
