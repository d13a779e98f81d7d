// The account follows its scenario file; login and logout change it, failures change nothing.
#include <Driftvault/account.h>
#include <Driftvault/migration.h>
#include <Driftvault/record.h>
#include <Driftvault/testing.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

using namespace Driftvault;

namespace {

// Checks logins, logouts, pending containers, migration statuses and crash reports against the
// scenario and the record. Tests write a scenario, call the framework and compare the results,
// errors and recorded entries. They count on the environment member for a start without scenario,
// statuses or recorded entries.
class AccountTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

platform::Value error(int code) { return platform::Value::dictionary({{"domain", "D"}, {"code", code}}); }

} // namespace

TEST_F(AccountTest, LoginAndLogoutChangeTheLoggedInAccount) {
    std::optional<platform::Error> e;
    // With no scenario file there is neither an account nor an error.
    EXPECT_EQ(DVTAccount::currentLoggedInAccountWithError(&e), nullptr);
    EXPECT_FALSE(e);
    EXPECT_TRUE(DVTAccount::initWithAccountID("42")->loginWithError(&e));
    auto current = DVTAccount::currentLoggedInAccountWithError(&e);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->accountID(), "42");
    EXPECT_TRUE(current->logoutWithError(&e));
    EXPECT_EQ(DVTAccount::currentLoggedInAccountWithError(&e), nullptr);
    // Only the two changes are recorded; the three lookups in between leave no entry.
    EXPECT_EQ(DVTRecordedEntries(), (std::vector<std::string>{"login 42", "logout 42"}));
}

TEST_F(AccountTest, FailuresAnswerTheScenarioErrorAndChangeNothing) {
    testkit::writeAccountScenario(platform::Value::dictionary(
        {{"loggedInAccountID", "7"}, {"loginError", error(5)}, {"logoutError", error(6)}}));
    std::optional<platform::Error> e;
    // "8" tries to replace "7" and must fail with the login error's code 5, not the logout error's
    // 6.
    EXPECT_FALSE(DVTAccount::initWithAccountID("8")->loginWithError(&e));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), 5);
    EXPECT_FALSE(DVTAccount::initWithAccountID("7")->logoutWithError(&e));
    EXPECT_EQ(e->code(), 6);
    // After both failures "7" is still logged in, so neither call wrote to the scenario.
    EXPECT_EQ(DVTAccount::currentLoggedInAccountWithError(&e)->accountID(), "7");

    // This replaces the whole file, so the account and the login errors from above are gone.
    testkit::writeAccountScenario(platform::Value::dictionary({{"currentAccountError", error(9)}}));
    EXPECT_EQ(DVTAccount::currentLoggedInAccountWithError(&e), nullptr);
    EXPECT_EQ(e->code(), 9);
}

TEST_F(AccountTest, PendingContainersListedEmptyOrUnreadable) {
    auto account = DVTAccount::initWithAccountID("1");
    // A missing list must give an empty vector, which differs from the missing value expected for
    // unreadable state at the end.
    EXPECT_EQ(account->containerWithPendingChanges(), std::vector<std::string>{});
    testkit::writeAccountScenario(
        platform::Value::dictionary({{"pendingContainers", platform::Value::array({"a"})}}));
    EXPECT_EQ(account->containerWithPendingChanges(), std::vector<std::string>{"a"});
    testkit::writeAccountScenario(platform::Value::dictionary({{"pendingUnreadable", true}}));
    EXPECT_EQ(account->containerWithPendingChanges(), std::nullopt);
}

TEST_F(AccountTest, MigrationStatusPerDSIDSetAndRemoved) {
    DVTSetMigrationStatusForDSIDAndShouldNotify("1", 2, false);
    DVTSetMigrationStatusForDSIDAndShouldNotify("2", 3, false);
    EXPECT_EQ(DVTMigrationStatusForDSID("1"), 2);
    DVTUnsetMigrationStatusForDSIDInPref("1");
    EXPECT_EQ(DVTMigrationStatusForDSID("1"), std::nullopt);
    // Both statuses live in one stored dictionary, so removing "1" must leave the 3 of "2" alone.
    EXPECT_EQ(DVTMigrationStatusForDSID("2"), 3);
}

TEST_F(AccountTest, SimulatedCrashReportedOncePerFlagWord) {
    uint32_t flags = 0;
    DVTSimulateCrash("r", &flags);
    // The first call set the word to 1, so this one is only logged and the record keeps a single
    // entry.
    DVTSimulateCrash("r", &flags);
    EXPECT_EQ(DVTRecordedEntries(), std::vector<std::string>{"crash report: r"});
}
