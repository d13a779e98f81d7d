// Account descriptions, the store's saves and lookups, dataclass actions.
#include <accounts/account.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

using namespace accounts;

namespace {

class AccountsTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each one gets its own device
    // environment.
    testing_support::DeviceEnvironment env_;
};

// Builds a complete description whose person fields sit in the nested "cv" dictionary. The
// credential is there so that a test can see it read in but not written out.
platform::Value corvane(const char *id, const char *person, bool primary) {
    return platform::Value::dictionary(
        {{"identifier", id},
         {"type", ACAccountTypeIdentifierCorvaneAccount},
         {"dataclasses", platform::Value::array({kAccountDataclassUbiquity})},
         {"cv", platform::Value::dictionary({{"personID", person}, {"isPrimaryAccount", primary}})},
         {"credential", "secret"}});
}

} // namespace

TEST_F(AccountsTest, DescriptionReadWithDefaultsAndWrittenWithoutTheCredential) {
    auto account = ACAccount::fromValue(corvane("a", "12", true));
    ASSERT_TRUE(account.ok());
    EXPECT_TRUE((*account)->isEnabledForDataclass(kAccountDataclassUbiquity));
    EXPECT_EQ((*account)->cv_personID(), "12");
    // The description has no key for this, so the answer comes from the default.
    EXPECT_FALSE((*account)->cv_isUsingDriftvault());
    EXPECT_EQ((*account)->credential, "secret");
    // The account still holds "secret" in memory, as the line above shows; it is the written form
    // that leaves the key out.
    EXPECT_FALSE((*account)->toValue().contains("credential"));
}

TEST_F(AccountsTest, FieldsOfTheWrongKindRefuseTheWholeDescription) {
    // The kinds in turn: a number for the identifier, text for the array, a number inside the
    // array, an array for the "cv" dictionary, text for a boolean, and a description that is no
    // dictionary at all.
    for (auto bad : {platform::Value::dictionary({{"identifier", 3}}),
                     platform::Value::dictionary({{"dataclasses", "x"}}),
                     platform::Value::dictionary({{"dataclasses", platform::Value::array({1})}}),
                     platform::Value::dictionary({{"cv", platform::Value::array()}}),
                     platform::Value::dictionary({{"authenticated", "yes"}}), platform::Value("x")})
        EXPECT_FALSE(ACAccount::fromValue(bad).ok()) << bad.description();
}

TEST_F(AccountsTest, StoreSavesAsSetRecordsEachAndFindsTheMakersAccounts) {
    ACAccountStore store;
    auto first = *ACAccount::fromValue(corvane("a", "1", false));
    auto primary = *ACAccount::fromValue(corvane("b", "2", true));
    EXPECT_TRUE(store.saveAccount(first).ok());
    store.setSavesFail(true);
    EXPECT_FALSE(store.saveAccount(primary).ok());
    store.setSavesFail(false);
    EXPECT_TRUE(store.saveAccount(primary).ok());
    // The refused save is recorded too: "a" is saved, "b" fails, then "b" succeeds on the second
    // try, which gives three entries.
    EXPECT_EQ(store.recordedSaves(), (std::vector<std::string>{"a", "b", "b"}));
    EXPECT_EQ(store.cv_primaryCorvaneAccount(), primary);
    // Account "a" is not primary, so the search by person must not depend on that flag.
    EXPECT_EQ(store.cv_corvaneAccountWithPersonID("1"), first);
    // No saved account has person "3", and the answer is null.
    EXPECT_EQ(store.cv_corvaneAccountWithPersonID("3"), nullptr);
}
