// The authentication contract's keychain, credentials and clients.
#include <accounts/authentication.h>

#include <security/status.h>
#include <security/testing.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

using namespace accounts;

namespace {

class AuthenticationTest : public ::testing::Test {
protected:
    // Only the identifier is set, which is enough for the keychain tests. Tests that need a user
    // name or type add them to the returned copy.
    static ACAccount account(const char *identifier) {
        ACAccount a;
        a.identifier = identifier;
        return a;
    }
    testing_support::DeviceEnvironment env_;
};

TEST_F(AuthenticationTest, TheKeychainKeepsOneCredentialPerAccountAndClient) {
    platform::Error error;
    EXPECT_FALSE(ACDKeychainManager::credentialForAccount(account("a"), {}, &error));
    // An empty result alone does not tell a missing item from a failed read; the caller has to
    // look at the error, whose domain stays empty when there was just nothing stored.
    EXPECT_TRUE(error.domain().empty()) << "no item is no error";

    ASSERT_TRUE(
        ACDKeychainManager::setCredentialForAccount(account("a"), ACAccountCredential::oauth2("t1", "r1"))
            .ok());
    ASSERT_TRUE(
        ACDKeychainManager::setCredentialForAccount(account("a"), ACAccountCredential::oauth2("t2", "r2"))
            .ok())
        << "a second save replaces the first";
    // The same account is saved once more under the client "mail". This must be a separate item
    // and leave the one without a client alone.
    ASSERT_TRUE(ACDKeychainManager::setCredentialForAccount(account("a"),
                                                            ACAccountCredential::oauth2("c", "c"), "mail")
                    .ok());
    // The read without a client gives the second save, "t2" and "r2", neither the replaced "t1"
    // nor the "c" of the mail client.
    auto stored = ACDKeychainManager::credentialForAccount(account("a"), {}, &error);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->oauthToken, "t2");
    EXPECT_EQ(stored->oauthRefreshToken, "r2");
    EXPECT_EQ(ACDKeychainManager::credentialForAccount(account("a"), "mail", &error)->oauthToken, "c");
    // Account "b" was never saved, so items must be kept apart by account as well.
    EXPECT_FALSE(ACDKeychainManager::credentialForAccount(account("b"), {}, &error));
}

TEST_F(AuthenticationTest, AKeychainFailureReachesTheErrorPlace) {
    ASSERT_TRUE(
        ACDKeychainManager::setCredentialForAccount(account("a"), ACAccountCredential::oauth2("t", "r"))
            .ok());
    // The failure is placed on the copy operation and limited to the manager's keychain service,
    // so the credential saved above exists but cannot be read.
    platform::security::testkit::injectKeychainStatus(
        platform::security::testkit::KeychainOperation::CopyMatching, platform::security::kStatusNoAccess, 1,
        {std::nullopt, std::string(kACDKeychainService), std::nullopt});
    platform::Error error;
    EXPECT_FALSE(ACDKeychainManager::credentialForAccount(account("a"), {}, &error));
    // The keychain's status comes through unchanged as the error code, unlike the missing item,
    // which sets no error.
    EXPECT_EQ(error.code(), platform::security::kStatusNoAccess);

    // An item for "a" already exists, so the next save has to update it, and that is the operation
    // made to fail.
    platform::security::testkit::injectKeychainStatus(platform::security::testkit::KeychainOperation::Update,
                                                      platform::security::kStatusNoAccess);
    EXPECT_FALSE(
        ACDKeychainManager::setCredentialForAccount(account("a"), ACAccountCredential::oauth2("x", "y"))
            .ok());
    // The old token "t" must survive the failed update. This read also shows that the copy failure
    // placed earlier no longer applies.
    EXPECT_EQ(ACDKeychainManager::credentialForAccount(account("a"), {}, &error)->oauthToken, "t")
        << "nothing lost";
}

TEST_F(AuthenticationTest, DescriptionsNameNoSecretAndOnlyABooleanTrueEntitles) {
    ACAccountCredential credential = ACAccountCredential::oauth2("secret-token", "secret-refresh");
    credential.password = "secret-password";
    // The description lists which parts are set and none of their values.
    EXPECT_EQ(credential.description(), "credential oauth2 token refreshToken password");
    ACAccount a = account("acct");
    a.username = "ada@example.org";
    a.accountTypeIdentifier = "com.corvane.account.Gmail";
    // The log text is built from the type and the identifier; the user name set above must not
    // appear in it.
    EXPECT_EQ(ACDAccountLogDescription(a), "com.corvane.account.Gmail (acct)");

    // The integer 1 and the text "YES" might pass for true in a loose conversion, so both are
    // listed as not entitling.
    for (const auto &[value, entitled] :
         std::vector<std::pair<platform::Value, bool>>{{platform::Value(true), true},
                                                       {platform::Value(1), false},
                                                       {platform::Value("YES"), false},
                                                       {platform::Value(false), false}}) {
        auto client = ACDClient::fromValue(platform::Value::dictionary(
            {{"bundleID", "b"},
             {"entitlements", platform::Value::dictionary({{kACDAllAccountsAccessEntitlement, value}})}}));
        EXPECT_EQ(client.hasEntitlement(kACDAllAccountsAccessEntitlement), entitled);
    }
}

} // namespace
