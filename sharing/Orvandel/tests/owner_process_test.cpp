// The dataclass-owner plug-in loaded by `accountsd-host` as a process.
#include <sharing_standins/accounts_host.h>

#include <Driftvault/log.h>
#include <Driftvault/testing.h>

#include <foundation/preferences.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

// The constructor installs the plug-in, a test writes the account scenario, and play() then runs
// the host on a list of calls. env_ exists before the constructor's body, so the installation
// lands in this test's own environment.
class OrvandelProcessTest : public ::testing::Test {
protected:
    OrvandelProcessTest() { sharing_standins::installAccountsPlugin("Orvandel", ORVANDEL_MODULE_FILE); }
    // All the calls go to one run of the host, in the order given. A host that exits with an error
    // fails the test here, with its output shown.
    sharing_standins::ProgramRun play(std::initializer_list<platform::Value> calls) {
        auto run = sharing_standins::runAccountsHost(
            "Orvandel",
            platform::Value::dictionary({{"calls", platform::Value(platform::Value::Array(calls))}}));
        EXPECT_EQ(run.status, 0) << ::testing::PrintToString(run.lines);
        return run;
    }
    // The account's three values come back in the log as "t ada (a)", which the logging test
    // expects word for word. The dictionary can be extended afterwards, as the perform test does
    // with an action.
    static platform::Value call(const char *op) {
        return platform::Value::dictionary(
            {{"op", op},
             {"account",
              platform::Value::dictionary({{"identifier", "a"}, {"username", "ada"}, {"type", "t"}})},
             {"dataclass", "com.corvane.Dataclass.Ubiquity"}});
    }
    // The results of the four action questions: enabling, adding, disabling, deleting.
    std::vector<std::string> results() {
        // The answers are told apart by position alone, so this order has to agree with the
        // expected vectors in the tests.
        auto run = play({call("actionsForEnablingDataclassOnAccount:forDataclass:"),
                         call("actionsForAddingAccount:forDataclass:"),
                         call("actionsForDisablingDataclassOnAccount:forDataclass:"),
                         call("actionsForDeletingAccount:forDataclass:")});
        std::vector<std::string> out;
        for (const auto &line : run.lines)
            if (line.rfind("result ", 0) == 0)
                out.push_back(line.substr(7));
        // Kept so that a test can look at the log lines of the same run after the answers have
        // been picked out.
        lastRun_ = run;
        return out;
    }
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
    sharing_standins::ProgramRun lastRun_;
};

} // namespace

// The expected answers hold "[1]" twice and the disabling answer twice, because adding and
// deleting forward to enabling and disabling.
TEST_F(OrvandelProcessTest, DisablingWarnsOnlyWhileChangesWaitForUpload) {
    struct Case {
        const char *name;
        platform::Value scenario;
        std::string disabling;
    };
    // The last row has an account but a list that cannot be read, and expects the same warning as
    // a real pending container. The first has no account and expects the plain answer.
    const std::vector<Case> cases{
        {"nobody logged in", platform::Value::dictionary(), "[3]"},
        {"nothing pending", platform::Value::dictionary({{"loggedInAccountID", "42"}}), "[3]"},
        {"one pending",
         platform::Value::dictionary(
             {{"loggedInAccountID", "42"}, {"pendingContainers", platform::Value::array({"c.one"})}}),
         "[destructive 8, 0]"},
        {"unreadable list",
         platform::Value::dictionary({{"loggedInAccountID", "42"}, {"pendingUnreadable", true}}),
         "[destructive 8, 0]"},
    };
    for (const auto &c : cases) {
        Driftvault::testkit::writeAccountScenario(c.scenario);
        EXPECT_EQ(results(), (std::vector<std::string>{"[1]", "[1]", c.disabling, c.disabling})) << c.name;
    }
}

// The plug-in writes its messages at level 7, so a preference of 7 shows them and 6 hides them.
TEST_F(OrvandelProcessTest, LogsInSectionsAtLevelSevenOnly) {
    (void)platform::preferences::setValue(Driftvault::kLogLevelKey, platform::Value(7),
                                          Driftvault::kDriftvaultDomain);
    // The host is a separate process, so the preference has to be written out before it starts.
    platform::preferences::synchronize(Driftvault::kDriftvaultDomain);
    Driftvault::testkit::writeAccountScenario(platform::Value::dictionary(
        {{"loggedInAccountID", "42"}, {"pendingContainers", platform::Value::array({"c.one"})}}));
    results();
    const std::string prefix = "log 7 com.corvane.driftvault.dataclass-owner: ";
    // The line opening a section begins with "> ", and a message inside it is indented by two
    // blanks, so the pair also shows that the message falls within the section.
    EXPECT_TRUE(lastRun_.has(prefix + "> action for disabling com.corvane.Dataclass.Ubiquity in t ada (a)"));
    EXPECT_TRUE(lastRun_.has(prefix + "  there are containers needing upload: (c.one)"));

    (void)platform::preferences::setValue(Driftvault::kLogLevelKey, platform::Value(6),
                                          Driftvault::kDriftvaultDomain);
    platform::preferences::synchronize(Driftvault::kDriftvaultDomain);
    results();
    // A position of 0 would mean that the line starts with "log "; no line may, though the same
    // containers are still pending.
    for (const auto &line : lastRun_.lines)
        EXPECT_NE(line.rfind("log ", 0), 0u) << line;
}

// The action is the destructive one offered for pending uploads, sent back as the user's choice
// would be; YES is the host's wording for the true that performAction() returns. Asking for the
// dataclasses needs no account, so that call carries just its operation.
TEST_F(OrvandelProcessTest, ClaimsTheDocumentsDataclassAndPerformsEveryAction) {
    auto perform = call("performAction:forAccount:withChildren:forDataclass:");
    perform.set("action", platform::Value::dictionary({{"type", 8}, {"destructive", true}}));
    auto run = play({platform::Value::dictionary({{"op", "dataclasses"}}), perform});
    EXPECT_TRUE(run.has("result [com.corvane.Dataclass.Ubiquity]"));
    EXPECT_TRUE(run.has("result YES"));
}
