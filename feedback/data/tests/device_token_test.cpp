// PLRDeviceToken on the keychain: one item per (portal host, participant), found without the label,
// and no token in any log line.
#include <PlumoraData/app_bundle.h>
#include <PlumoraData/constants.h>
#include <PlumoraData/device_token.h>
#include <PlumoraData/testing/environment_test.h>

#include <security/keychain.h>
#include <security/testing.h>

#include <testing/log_capture.h>

#include <foundation/user_defaults.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kc = platform::security::keychain;
namespace testkit = platform::security::testkit;

namespace {

// Checks how device tokens are stored, found, replaced and removed as keychain items. Every test
// starts with an untranslated label and the staging environment, then may switch either one
// between calls. Results are compared on two sides: what PLRDeviceToken returns and, where the
// item itself matters, the raw list of the keychain. Failures are provoked by injected status
// codes and read back from the captured log.
class DeviceTokenTest : public plr_test::EnvironmentTest {
protected:
    void SetUp() override {
        testkit::setAccessGroups(std::vector<std::string>{"com.corvane.sprantle.Plumora"});
        useLabel(std::nullopt);
        useEnvironment("staging");
    }
    // The environment setting and the application bundle are shared by the whole process, so they
    // would otherwise leak into later tests.
    void TearDown() override {
        platform::UserDefaults::standard().removeObject(PLREnvironmentKey);
        PLRSetApplicationBundle(nullptr);
    }
    // A fresh bundle whose string table translates the label (or has none).
    void useLabel(std::optional<std::string> label) {
        // The counter gives each call its own folder, so a second label in one test leaves the
        // first bundle's files alone.
        std::string folder = root().path() + "/bundle-" + std::to_string(++bundles_);
        std::filesystem::create_directories(folder + "/en.lproj");
        // With no label the strings file is not written, and the lookup falls back to the key
        // itself.
        if (label)
            std::ofstream(folder + "/en.lproj/Localizable.strings")
                << "\"PLR_KEYCHAIN_LABEL\" = \"" << *label << "\";";
        PLRSetApplicationBundle(platform::Bundle::atPath(folder));
    }
    static void useEnvironment(const char *environment) {
        platform::UserDefaults::standard().setObject(PLREnvironmentKey, platform::Value(environment));
        // Must follow the change of the setting: constants worked out earlier could otherwise keep
        // the previous environment's host.
        PlumoraData::testkit::forgetSharedConstants();
    }
    static platform::Value::Array items() {
        platform::Value all;
        // Status 0 is expected for an empty keychain too, and a result that is no array counts as
        // no items.
        EXPECT_EQ(testkit::listKeychainItems(&all), 0);
        return all.isArray() ? *all.asArray() : platform::Value::Array{};
    }

    int bundles_ = 0;
};

TEST_F(DeviceTokenTest, StoresReplacesAndClearsPerParticipant) {
    // The number 12345 and the text "12345" must name the same participant; 777 is there to show
    // that others are left alone.
    const platform::Value number(12345), text("12345"), other(777);
    PLRDeviceToken::setDeviceToken("first", number);
    EXPECT_EQ(PLRDeviceToken::fetchDeviceTokenForParticipantID(text), "first");
    PLRDeviceToken::setDeviceToken("second", text);
    EXPECT_EQ(PLRDeviceToken::fetchDeviceTokenForParticipantID(number), "second");
    PLRDeviceToken::setDeviceToken("other's", other);
    // Three writes leave two items, because "second" replaced "first" for participant 12345.
    ASSERT_EQ(items().size(), 2u);
    for (const auto &item : items()) {
        EXPECT_EQ(item[kc::kAttrService], platform::Value("portal.staging.invalid"));
        // The bundle has no translation, so the key serves as the label.
        EXPECT_EQ(item[kc::kAttrLabel], platform::Value("PLR_KEYCHAIN_LABEL"));
        EXPECT_EQ(item[kc::kAttrAccessible], platform::Value(kc::kAccessibleAfterFirstUnlockThisDeviceOnly));
    }
    PLRDeviceToken::clearDeviceTokenForParticipantID(number);
    EXPECT_FALSE(PLRDeviceToken::fetchDeviceTokenForParticipantID(number));
    EXPECT_EQ(PLRDeviceToken::fetchDeviceTokenForParticipantID(other), "other's");
    // Puts a second participant's item back, so that clearing everything has more than one to
    // remove.
    PLRDeviceToken::setDeviceToken("again", number);
    PLRDeviceToken::clearAllDeviceTokens();
    EXPECT_TRUE(items().empty());
    EXPECT_FALSE(PLRDeviceToken::fetchDeviceTokenForParticipantID(platform::Value(1.5)));
}

TEST_F(DeviceTokenTest, ALabelChangeStillFindsAndReplacesTheItem) {
    useLabel("Portal token");
    PLRDeviceToken::setDeviceToken("first", platform::Value(5));
    // From here the label looked up differs from the stored one, so a search that included the
    // label would miss the item and add a second.
    useLabel("Jeton du portail");
    EXPECT_EQ(PLRDeviceToken::fetchDeviceTokenForParticipantID(platform::Value(5)), "first");
    PLRDeviceToken::setDeviceToken("second", platform::Value(5));
    auto stored = items();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(PLRDeviceToken::fetchDeviceTokenForParticipantID(platform::Value("5")), "second");
    // Replacing the token leaves the stored label as it was first written, even though the bundle
    // now gives another.
    EXPECT_EQ(stored[0][kc::kAttrLabel], platform::Value("Portal token"));
}

TEST_F(DeviceTokenTest, TheServiceIsThePortalHostOfTheEnvironment) {
    PLRDeviceToken::setDeviceToken("staging token", platform::Value(5));
    useEnvironment("production");
    EXPECT_FALSE(PLRDeviceToken::fetchDeviceTokenForParticipantID(platform::Value(5)));
    // Clearing everything is limited to the current host: run under production, it must leave the
    // staging item in place.
    PLRDeviceToken::clearAllDeviceTokens();
    EXPECT_EQ(items().size(), 1u);
    // Going back shows that the token was hidden by the other host, not lost.
    useEnvironment("staging");
    EXPECT_EQ(PLRDeviceToken::fetchDeviceTokenForParticipantID(platform::Value(5)), "staging token");
}

TEST_F(DeviceTokenTest, KeychainFailuresAreLoggedWithoutTheToken) {
    platform::UserDefaults::standard().setObject(PLRLogLevelKey, platform::Value(4));
    testing_support::LogCapture capture;
    // The write looks for an existing item first. When that lookup fails it gives up without
    // adding one, which is why the keychain is empty below.
    testkit::injectKeychainStatus(testkit::KeychainOperation::CopyMatching, -25308);
    PLRDeviceToken::setDeviceToken("secret-token-value", platform::Value(5));
    EXPECT_TRUE(items().empty());
    // This write has to get past the lookup to reach the failing add, so the status injected
    // before must no longer apply.
    testkit::injectKeychainStatus(testkit::KeychainOperation::Add, -25299);
    PLRDeviceToken::setDeviceToken("secret-token-value", platform::Value(5));
    testkit::injectKeychainStatus(testkit::KeychainOperation::CopyMatching, -25308);
    EXPECT_FALSE(PLRDeviceToken::fetchDeviceTokenForParticipantID(platform::Value(5)));
    PLRDeviceToken::clearDeviceTokenForParticipantID(platform::Value(5)); // not found: no line
    // The log level is a process-wide setting that TearDown does not reset, so the test removes it
    // itself.
    platform::UserDefaults::standard().removeObject(PLRLogLevelKey);
    EXPECT_TRUE(capture.contains("-25308"));
    EXPECT_TRUE(capture.contains("-25299"));
    EXPECT_FALSE(capture.contains("-25300"));
    // Both failed writes carried this value, so one search of the captured log covers them.
    EXPECT_FALSE(capture.contains("secret-token-value"));
}

} // namespace
