// Soltrane through accountsd-host against the local identity provider as a process: the refresh
// grant, each failed answer of the token endpoint, and the legacy exchanges in order.
#include "fixture.h"

#include <testing/identity/standin.h>
#include <testing/identity/standin_process.h>

#include <testing/launcher.h>

#include <foundation/clock.h>
#include <foundation/json.h>

namespace soltrane_tests {
namespace {

// Runs each case end to end: start a provider with chosen answers, write a script, run the host
// program on it, then check what the host printed and what the provider recorded. The fixture
// supplies the script builders; this class adds the provider, a slower-moving clock and a search
// for leaked secrets. The provider has to be started before the play and kept until its record is
// read. Both tests drive this sequence from a table, one provider per row.
class SoltraneStandinTest : public SoltraneProcessTest {
protected:
    // The stand-in writes its own client settings over the fixture's.
    std::unique_ptr<testing_identity::StandinProcess> standin(const std::vector<std::string> &arguments) {
        auto process = std::make_unique<testing_identity::StandinProcess>(
            testing_support::Launcher::program("identity-standin"), arguments);
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. A provider
        // that isn't ready is therefore reported here and still returned, and the case goes on.
        EXPECT_TRUE(process->ready()) << process->readyLine();
        return process;
    }
    // As the fixture plays, with time moving in steps well inside the exchanges' 30 s time-out: the
    // stand-in is a process of its own, slower to answer than a server in the test's process.
    sharing_standins::ProgramRun play(const Value &script) {
        // Every play overwrites this one path, so the script must be written before the host
        // starts and plays can't overlap.
        const std::string path = "/var/tmp/accounts-script.json";
        (void)platform::files::createFolder("/var/tmp");
        (void)platform::files::writeAtomically(path, platform::json::write(script).value());
        // The callback moves the clock 50 ms per call, so 600 calls would use up the 30 s
        // time-out.
        return sharing_standins::runProgram(
            {sharing_standins::builtProgram("accountsd-host"), "Soltrane", path},
            [] { platform::Clock::advance(std::chrono::milliseconds(50)); });
    }
    // Searches the system log and the host's printed lines as one text. The list holds seeded
    // values such as the password as well as issued ones, and EXPECT lets one run report each
    // secret that leaked.
    void expectNoIssuedSecretIn(const sharing_standins::ProgramRun &run) {
        std::ifstream log(platform::log::systemLogPath());
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        for (const auto &line : run.lines)
            text += line + "\n";
        for (const char *secret :
             {testing_identity::kIssuedAccessToken, testing_identity::kIssuedRefreshToken,
              testing_identity::kClientSecret, kPassword, kRefreshToken, "legacy-client-token",
              "legacy-auth-token-2", "legacy-auth-code-3"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
};

TEST_F(SoltraneStandinTest, TheRefreshGrantRenewsAndEveryFailedAnswerTakesTheFailureBranch) {
    struct Case {
        const char *answer;
        std::vector<std::string> results;
    };
    // A token(3) matches the length of the seeded "old": after a failed answer the account still
    // holds its earlier token but is no longer authenticated.
    const std::vector<Case> cases{
        {"token", {"result 0", "account acct-1 authenticated YES oauth2 token(24) refreshToken(23)"}},
        {"no-token", {"result 2", "account acct-1 authenticated NO oauth2 token(3) refreshToken(23)"}},
        {"5xx", {"result 2", "account acct-1 authenticated NO oauth2 token(3) refreshToken(23)"}},
        {"4xx", {"result 2", "account acct-1 authenticated NO oauth2 token(3) refreshToken(23)"}},
        {"malformed", {"result 2", "account acct-1 authenticated NO oauth2 token(3) refreshToken(23)"}},
        {"drop", {"result 2", "account acct-1 authenticated NO oauth2 token(3) refreshToken(23)"}},
    };
    for (const auto &c : cases) {
        // A local of the loop body, so this provider outlives the play and the reading of its
        // record, and is destroyed before the next case starts its own.
        auto provider = standin({"--answer", std::string("refresh=") + c.answer});
        auto run = play(script(
            account(true, oauth("old", kRefreshToken)), {renew(true)},
            Value::dictionary({{"keychain", Value::dictionary({{"acct-1", oauth("old", kRefreshToken)}})}})));
        EXPECT_EQ(results(run), c.results) << c.answer << ::testing::PrintToString(run.lines);
        const auto requests = testing_identity::readRecord();
        // Exactly one request, even for "5xx" and "drop", means a failed refresh isn't retried.
        // ASSERT also guards the requests[0] lookups below.
        ASSERT_EQ(requests.size(), 1u) << c.answer;
        EXPECT_EQ(requests[0]["form"]["grant_type"].textOr(), "refresh_token");
        EXPECT_EQ(requests[0]["form"]["refresh_token"].textOr(), kRefreshToken);
        expectNoIssuedSecretIn(run);
    }
}

TEST_F(SoltraneStandinTest, TheLegacyExchangesRunInOrderWithThePasswordOnlyInTheFirst) {
    struct Case {
        std::vector<std::string> arguments;
        const char *result;
        size_t requests;
    };
    // The count shows where the chain stops: a failure at the second exchange leaves 2 requests. A
    // failure at the third gives 3, as success does, so only the result tells those two apart.
    const std::vector<Case> cases{
        {{}, "result 0", 3},
        {{"--answer", "legacy=no-token"}, "result 2", 1},
        {{"--answer", "authtoken=no-token"}, "result 2", 2},
        {{"--answer", "code=no-token"}, "result 2", 3},
    };
    for (const auto &c : cases) {
        auto provider = standin(c.arguments);
        auto run = play(script(
            account(false, Value::dictionary({{"type", "password"}, {"password", kPassword}})), {renew(true)},
            Value::dictionary({{"legacyTokens", Value::dictionary({{"acct-1", "legacy-client-token"}})}})));
        ASSERT_FALSE(results(run).empty()) << ::testing::PrintToString(run.lines);
        EXPECT_EQ(results(run)[0], c.result) << ::testing::PrintToString(run.lines);
        const auto requests = testing_identity::readRecord();
        // Must stay an ASSERT: with at most 3 requests, paths[i] below stays in range.
        ASSERT_EQ(requests.size(), c.requests);
        const std::vector<std::string> paths{"/accounts/legacy", "/accounts/authtoken", "/o/oauth2/token"};
        for (size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i]["path"].textOr(), paths[i]);
            EXPECT_EQ(requests[i]["form"].find("password") != nullptr, i == 0) << i;
        }
        EXPECT_EQ(requests[0]["form"]["password"].textOr(), kPassword);
        // Also true for "code=no-token", since the code is sent before that exchange's answer
        // fails.
        if (requests.size() == 3) {
            EXPECT_EQ(requests[2]["form"]["code"].textOr(), "legacy-auth-code-3");
        }
        expectNoIssuedSecretIn(run);
    }
}

} // namespace
} // namespace soltrane_tests
