// The account-notification plug-in loaded by `accountsd-host` as a process, on the test's clock and
// device root, with the cloud-documents daemon standing in this process.
#include <sharing_standins/accounts_host.h>
#include <sharing_standins/tessel.h>

#include <Driftvault/log.h>
#include <Driftvault/testing.h>
#include <accounts/account.h>
#include <ubiquity/testing.h>

#include <foundation/preferences.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

using sharing_standins::ProgramRun;

namespace {

// Runs the plug-in in a separate host process and judges it by the lines that process prints.
// Account dictionaries are built by account(), wrapped as notifications by change() and sent by
// play(); the tests then look for exact log lines and compare the ordered list of effects. Daemon
// and account behaviour is set up before play(), since the host is already finished when it
// returns. Log text is matched with its indentation, two spaces for a line inside one open
// section, so moving a log call into or out of a section breaks these expectations.
constexpr const char *kLog = "log 7 com.corvane.driftvault.account.plugin: ";

std::string errorText(const char *domain, int code) { return platform::Error(domain, code).description(); }

// The text must carry its own indentation, as in "  stopping ubiquity" for a line logged inside
// the notification's section.
std::string logLine(int level, const std::string &text) {
    return "log " + std::to_string(level) + " com.corvane.driftvault.account.plugin: " + text;
}

// The maker's account with documents on (through the cloud-documents service or ubiquity) or off.
enum class Docs { Off, Driftvault, Ubiquity };
// Driftvault gives the dataclass with the flag true, Ubiquity the dataclass with the flag false,
// and Off neither. These are the combinations the plug-in's two enabled predicates separate.
platform::Value account(Docs docs, const char *type = accounts::ACAccountTypeIdentifierCorvaneAccount) {
    platform::Value::Array classes;
    if (docs != Docs::Off)
        classes.emplace_back(accounts::kAccountDataclassUbiquity);
    return platform::Value::dictionary(
        {{"identifier", "acct"},
         {"username", "ada"},
         {"type", type},
         {"dataclasses", platform::Value(classes)},
         {"cv", platform::Value::dictionary(
                    {{"personID", "42"}, {"isUsingDriftvault", docs == Docs::Driftvault}})}});
}

// A default-constructed Value stands for an absent account, as in the addition and deletion tests.
platform::Value change(int type, platform::Value now, platform::Value old) {
    return platform::Value::dictionary({{"op", "account:didChangeWithType:inStore:oldAccount:"},
                                        {"type", type},
                                        {"account", now},
                                        {"oldAccount", old}});
}

class PennroseProcessTest : public ::testing::Test {
protected:
    // The environment member is initialised before this body runs, so the plug-in, module and
    // preference are installed with the test's environment already in place.
    PennroseProcessTest() {
        sharing_standins::installAccountsPlugin("Pennrose", PENNROSE_MODULE_FILE);
        ubiquity::testkit::installModule();
        (void)platform::preferences::setValue(Driftvault::kLogLevelKey, platform::Value(7),
                                              Driftvault::kDriftvaultDomain);
        // The host is another process, so the log level has to be written out before it starts;
        // many of the expected lines are level 7.
        platform::preferences::synchronize(Driftvault::kDriftvaultDomain);
    }
    // Calls given together run in one host process and share its per-process state; another play()
    // starts afresh. That difference matters to the lookup count test.
    ProgramRun play(std::initializer_list<platform::Value> calls) {
        ProgramRun run = sharing_standins::runAccountsHost(
            "Pennrose",
            platform::Value::dictionary({{"calls", platform::Value(platform::Value::Array(calls))}}));
        EXPECT_EQ(run.status, 0);
        return run;
    }
    // Keeps only lines starting with "effect " and drops those 7 characters, so "effect login 42"
    // becomes "login 42". Order is kept, which lets the tests check sequence as well as content.
    static std::vector<std::string> effects(const ProgramRun &run) {
        std::vector<std::string> out;
        for (const auto &line : run.lines)
            if (line.rfind("effect ", 0) == 0)
                out.push_back(line.substr(7));
        return out;
    }
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
};

} // namespace

TEST_F(PennroseProcessTest, AnotherAccountTypeIsIgnored) {
    // The other account also goes from off to driftvault, a change that would cause a login for
    // the accepted type, so only the type can explain the empty effects.
    auto other = account(Docs::Driftvault, "com.corvane.account.Other");
    auto run = play({change(2, other, account(Docs::Off, "com.corvane.account.Other"))});
    EXPECT_TRUE(
        run.has(std::string(kLog) +
                "Ignoring notification for non Skelbra account (com.corvane.account.Other ada (acct))"));
    EXPECT_EQ(effects(run), std::vector<std::string>{});
}

TEST_F(PennroseProcessTest, MovingFromUbiquityRecordsMigrationStopsTheOldServiceAndLogsIn) {
    auto run = play({change(2, account(Docs::Driftvault), account(Docs::Ubiquity))});
    // The migration status must come before the login.
    EXPECT_EQ(effects(run), (std::vector<std::string>{"migration status 42 = 2", "login 42"}));
    EXPECT_TRUE(run.has("ubiquity lookups 1 stops 1"));
    const int section = run.indexOf(std::string(kLog) + "> plugin notification about " +
                                    accounts::ACAccountTypeIdentifierCorvaneAccount + " ada (acct)");
    // Fatal, because the searches below start from this index and mean nothing without it.
    ASSERT_GE(section, 0);
    int at = section;
    for (const auto &[level, text] : std::vector<std::pair<int, std::string>>{
             {6, "  account modified (driftvault: disabled -> enabled, ubiquity: enabled -> disabled)"},
             {7, "  stopping ubiquity"},
             {6, "  Initiating login"}}) {
        // Searching from the previous match proves order, not just presence. The max below keeps
        // the position when a line isn't found, so the remaining lines are still checked.
        int next = run.indexOf(logLine(level, text), at);
        EXPECT_GT(next, at) << text;
        at = std::max(at, next);
    }
    // The closing line must follow the last step, which shows that the login ran inside the
    // section.
    EXPECT_GT(run.indexOf(std::string(kLog) + "< plugin notification about " +
                          accounts::ACAccountTypeIdentifierCorvaneAccount + " ada (acct)"),
              at);
}

TEST_F(PennroseProcessTest, LoginFailureIsLoggedAndTheNotificationHandledToTheEnd) {
    Driftvault::testkit::writeAccountScenario(platform::Value::dictionary(
        {{"loginError", platform::Value::dictionary({{"domain", "DVTErrorDomain"}, {"code", 12}})}}));
    // With no old account, driftvault counts as going from disabled to enabled, so an addition
    // takes the same login path as a modification.
    auto run = play({change(1, account(Docs::Driftvault), platform::Value())});
    EXPECT_EQ(effects(run), (std::vector<std::string>{"migration status 42 = 2", "login 42 failed"}));
    EXPECT_TRUE(run.has(logLine(3, "  log in error: " + errorText("DVTErrorDomain", 12))))
        << ::testing::PrintToString(run.lines);
}

TEST_F(PennroseProcessTest, WithoutTheStopFunctionALevelThreeLineThenLogin) {
    // Undoes the fixture's installation before the host starts, so the lookup finds nothing.
    ubiquity::testkit::removeModule();
    // Both calls carry the same off to driftvault change in one process. Each causes a login,
    // since the plug-in compares the two accounts it is handed and not an earlier notification.
    // The single lookup shows that a failed result is kept too.
    auto run = play({change(2, account(Docs::Driftvault), account(Docs::Off)),
                     change(2, account(Docs::Driftvault), account(Docs::Off))});
    EXPECT_TRUE(run.has(logLine(3, "  can't stop ubiquity: its stop function is missing")));
    EXPECT_EQ(effects(run), (std::vector<std::string>{"migration status 42 = 2", "login 42",
                                                      "migration status 42 = 2", "login 42"}));
    // Looked up once for the life of the process.
    EXPECT_TRUE(run.has("ubiquity lookups 1 stops 0"));
}

TEST_F(PennroseProcessTest, DocumentsOffLogsOutOrFindsNobody) {
    struct Case {
        platform::Value scenario;
        std::vector<std::string> effects;
        std::string line;
    };
    // The cases cover a logout that works, one that fails, nobody logged in, and a failing query
    // for the current account. The last two must have no effects.
    const std::vector<Case> cases{
        {platform::Value::dictionary({{"loggedInAccountID", "42"}}),
         {"logout 42"},
         logLine(6, "  Initiating logout")},
        {platform::Value::dictionary(
             {{"loggedInAccountID", "42"}, {"logoutError", platform::Value::dictionary({{"code", 4}})}}),
         {"logout 42 failed"},
         logLine(3, "  log out error: " + errorText("DVTErrorDomain", 4))},
        {platform::Value::dictionary(), {}, logLine(7, "  already logged out")},
        {platform::Value::dictionary({{"currentAccountError", platform::Value::dictionary({{"code", 9}})}}),
         {},
         logLine(3, "  already logged out: " + errorText("DVTErrorDomain", 9))},
    };
    for (const auto &c : cases) {
        // Replaces the scenario of the previous case, so nobody logged in there carries over into
        // the next host run.
        Driftvault::testkit::writeAccountScenario(c.scenario);
        auto run = play({change(2, account(Docs::Off), account(Docs::Driftvault))});
        EXPECT_EQ(effects(run), c.effects) << c.line;
        EXPECT_TRUE(run.has(c.line)) << ::testing::PrintToString(run.lines);
    }
}

TEST_F(PennroseProcessTest, BackToUbiquityEndsTheAppsAndPostsTheNotification) {
    using Skarve = sharing_standins::TesselStandin::Skarve;
    struct Case {
        std::optional<Skarve> daemon; // none: nothing serves the daemon's name
        std::string line;
    };
    // Nothing serves the daemon's name first; then one stand-in answers each way in turn.
    const std::vector<Case> cases{
        {std::nullopt, ""},
        {Skarve::Answer, logLine(7, "skarve completed")},
        {Skarve::Fail,
         logLine(3, "can't skarve apps: Error Domain=TesselErrorDomain Code=3 \"the applications could "
                    "not be ended\"")},
        {Skarve::Silent, "error the daemon left a request unanswered"},
    };
    std::unique_ptr<sharing_standins::TesselStandin> tessel;
    int requests = 0;
    for (const auto &c : cases) {
        if (c.daemon) {
            if (!tessel)
                tessel = sharing_standins::TesselStandin::start();
            ASSERT_TRUE(tessel);
            tessel->setSkarve(*c.daemon);
        }
        auto run = play({change(2, account(Docs::Ubiquity), account(Docs::Driftvault))});
        // The effects are the same in all four cases: the notification is posted even when the
        // daemon is absent, fails or stays silent.
        EXPECT_EQ(effects(run),
                  (std::vector<std::string>{"skarve requested",
                                            "posted com.corvane.driftvault.account.didStartUsingUbiquity"}));
        EXPECT_TRUE(run.has(logLine(5, "  account is now ubiquity enabled, exiting all clients, posting "
                                       "com.corvane.driftvault.account.didStartUsingUbiquity")));
        // An empty line marks the case whose error text isn't fixed here, so only the start of the
        // message is compared. The reply lines have no indentation, unlike the line checked above.
        if (c.line.empty()) {
            bool refused = false;
            for (const auto &line : run.lines)
                refused = refused || line.rfind(logLine(3, "can't skarve apps: "), 0) == 0;
            EXPECT_TRUE(refused) << ::testing::PrintToString(run.lines);
        } else {
            EXPECT_TRUE(run.has(c.line)) << ::testing::PrintToString(run.lines);
        }
        if (tessel) {
            EXPECT_EQ(tessel->skarveRequests(), ++requests);
        }
    }
}

TEST_F(PennroseProcessTest, DeletionRemovesTheOldAccountsMigrationStatus) {
    // No new account is given, so the plug-in must take the type and the ID from the old one.
    auto run = play({change(3, platform::Value(), account(Docs::Driftvault))});
    EXPECT_TRUE(run.has(logLine(6, "  account deleted (driftvault: enabled, ubiquity: disabled)")));
    // Driftvault goes from enabled to disabled, but the list has no logout because this test sets
    // up no logged-in account.
    EXPECT_EQ(effects(run), (std::vector<std::string>{"migration status 42 removed"}));
    EXPECT_TRUE(run.has(logLine(7, "  > deleting migration default")));
}

TEST_F(PennroseProcessTest, UnknownChangeTypeHasNoTypeLineAndWillChangeAnswersNo) {
    // Type 5 matches no case in the plug-in's switch, yet the flag comparisons still run. Equal
    // accounts give two "didn't change" lines, and the migration status is written because
    // driftvault is on.
    auto run = play({change(5, account(Docs::Driftvault), account(Docs::Driftvault)),
                     platform::Value::dictionary({{"op", "account:willChangeWithType:inStore:oldAccount:"},
                                                  {"type", 2},
                                                  {"account", account(Docs::Off)}})});
    for (const auto &line : run.lines)
        EXPECT_EQ(line.find("account modified"), std::string::npos) << line;
    EXPECT_TRUE(run.has(logLine(7, "  ubiquity status didn't change")));
    EXPECT_TRUE(run.has(logLine(7, "  driftvault status didn't change")));
    EXPECT_TRUE(run.has("result NO"));
    EXPECT_EQ(effects(run), std::vector<std::string>{"migration status 42 = 2"});
}
