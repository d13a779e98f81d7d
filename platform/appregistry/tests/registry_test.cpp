// The application registry: records read from the file (fields of another kind read as absent),
// the built-in settings record, a program's own record and container, and the workspace, which
// opens only what an installed application claims.
#include <appregistry/registry.h>
#include <appregistry/workspace.h>

#include <gantreyd/client.h>
#include <gantreyd/testing.h>

#include <devicestate/record_file.h>

#include <foundation/plist.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

using namespace appregistry;
using platform::Value;

namespace {

// Gives each test a device environment of its own, since the framework builds a new fixture per
// test; records written by one test are not carried over by the fixture to the next.
class RegistryTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;

    // ASSERT_TRUE needs a void function and on failure leaves this helper alone, before the file
    // is written; the calling test then goes on.
    void writeRecords(const Value &file) {
        auto xml = platform::plist::writeXML(file);
        ASSERT_TRUE(xml.ok());
        env_.root().writeFile(devicestate::kApplicationsPath, *xml);
    }
};

TEST_F(RegistryTest, RecordsCarryTheirFieldsAndReadOtherKindsAsAbsent) {
    writeRecords(Value::dictionary(
        {{"com.corvane.mobileornith",
          Value::dictionary({{"Executable", "Ornith"},
                             {"DataContainer", "/var/mobile/Containers/Data/Ornith"},
                             {"BundlePath", "/Applications/Ornith.app"},
                             {"BundleVersion", "604.1"},
                             {"ShortVersion", "11.0"},
                             {"URLSchemes", Value::array({"http", 7, "ornith"})},
                             {"LaunchService", "com.corvane.mobileornith.launch"},
                             {"ApplicationType", "System"},
                             {"StoreItemIdentifier", 1234},
                             {"VendorIdentifier", "0A1B"},
                             {"StoreCohort", "cohort"},
                             {"Entitlements", Value::dictionary({{"beta-reports-active", true}})}})},
         {"com.corvane.widget",
          Value::dictionary({{"Kind", "Extension"}, {"ContainingApplication", "com.corvane.mobileornith"}})},
         {"com.corvane.placeholder",
          Value::dictionary({{"Placeholder", true}, {"URLSchemes", Value::array({"ph"})}})},
         {"com.corvane.mistyped", Value::dictionary({{"Executable", 5},
                                                     {"Placeholder", "yes"},
                                                     {"StoreItemIdentifier", "12"},
                                                     {"Entitlements", Value::array()}})},
         {"com.corvane.notarecord", "text"}}));
    // Puts a file under the BundlePath of the first record, which is what hasBundleOnDisk() is
    // checked against below; its content is empty, so presence is enough.
    env_.root().writeFile("/Applications/Ornith.app/Info.plist", "");

    auto ornith = Registry::application("com.corvane.mobileornith");
    ASSERT_TRUE(ornith);
    EXPECT_EQ(ornith->executable, "Ornith");
    EXPECT_EQ(ornith->dataContainer, "/var/mobile/Containers/Data/Ornith");
    EXPECT_TRUE(ornith->hasBundleOnDisk());
    EXPECT_EQ(ornith->shortVersion, "11.0");
    // The 7 in the array is dropped without spoiling its neighbours, and the two strings keep
    // their order.
    EXPECT_EQ(ornith->urlSchemes, (std::vector<std::string>{"http", "ornith"}));
    // The record lists "http" in lower case, so this checks that scheme matching ignores case.
    EXPECT_TRUE(ornith->claimsScheme("HTTP"));
    EXPECT_EQ(ornith->storeItemIdentifier, 1234);
    EXPECT_EQ(ornith->entitlements["beta-reports-active"], Value(true));

    // The same identifier has to miss in one lookup and hit in the other: its Kind of "Extension"
    // keeps the record out of application() and lets extension() find it.
    EXPECT_FALSE(Registry::application("com.corvane.widget")) << "an extension is no application";
    auto widget = Registry::extension("com.corvane.widget");
    ASSERT_TRUE(widget);
    EXPECT_EQ(widget->containingApplication, "com.corvane.mobileornith");
    EXPECT_FALSE(widget->hasBundleOnDisk());

    // Each field falls back on its own: the number 5 gives an empty executable, "yes" does not
    // make the record a placeholder, "12" is not parsed as a number and an array of entitlements
    // becomes an empty dictionary. The record itself is still found.
    auto mistyped = Registry::application("com.corvane.mistyped");
    ASSERT_TRUE(mistyped);
    EXPECT_EQ(mistyped->executable, "");
    EXPECT_TRUE(mistyped->installed());
    EXPECT_FALSE(mistyped->storeItemIdentifier);
    EXPECT_EQ(mistyped->entitlements, Value::dictionary());
    // Here the whole record is a string and not a dictionary, so there is no application at all,
    // unlike the mistyped record above.
    EXPECT_FALSE(Registry::application("com.corvane.notarecord"));

    // A placeholder claims nothing; the built-in settings record claims "prefs".
    EXPECT_FALSE(Registry::applicationClaimingScheme("ph"));
    // No record written above claims "prefs", so a hit can come only from the built-in record.
    auto settings = Registry::applicationClaimingScheme("prefs");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->identifier, kSettingsIdentifier);
    EXPECT_TRUE(Registry::isBuiltIn(*settings));
}

TEST_F(RegistryTest, AProgramFindsItsOwnRecordByExecutableName) {
    EXPECT_FALSE(Registry::ownApplication()) << "no records file";
    auto own = gantreyd::testkit::testRecord("com.corvane.Self");
    own.dataContainer = "/var/mobile/Containers/Data/Self";
    // Giving this record another executable name leaves the first one, with the name testRecord()
    // set, as the match for the running program. With two records installed, the lookup has to
    // choose by name and not take whichever is there.
    auto other = gantreyd::testkit::testRecord("com.corvane.Other");
    other.executable = "Other";
    ASSERT_TRUE(Registry::install(other).ok());
    ASSERT_TRUE(Registry::install(own).ok());
    EXPECT_EQ(Registry::ownDataContainer(), "/var/mobile/Containers/Data/Self");
    // Removal goes by identifier: the program loses its own record while the other one stays.
    ASSERT_TRUE(Registry::remove("com.corvane.Self").ok());
    EXPECT_FALSE(Registry::ownApplication());
    EXPECT_TRUE(Registry::application("com.corvane.Other"));
}

TEST_F(RegistryTest, TheWorkspaceOpensOnlyClaimedSchemes) {
    // Declared before the recorder, so it is destroyed after it; the in-process daemon is there
    // for the whole life of the launch service.
    gantreyd::testkit::InProcessGantreyd daemon;
    // The service name in this record must equal the one the recorder below is built with, or the
    // launch would not be seen by it.
    gantreyd::testkit::installRecords({gantreyd::testkit::testRecord(
        "com.corvane.Diagnostics", "com.corvane.Diagnostics.openURL", {"vkr"})});
    gantreyd::testkit::LaunchServiceRecorder diagnostics("com.corvane.Diagnostics.openURL");
    auto &workspace = Workspace::defaultWorkspace();

    EXPECT_TRUE(workspace.openURL("vkr://SESSION-1"));
    ASSERT_EQ(diagnostics.received().size(), 1u);
    // The launch service gets the URL unchanged, wrapped in a dictionary under "OpenURL".
    EXPECT_EQ(diagnostics.received()[0], Value::dictionary({{"OpenURL", "vkr://SESSION-1"}}));

    // The first URL has a scheme that nobody claims and the second has none to look up. The third
    // opens without an installed record because the built-in settings record claims "prefs"; its
    // '=' and '&' must come through intact, as the list at the end checks.
    struct Case {
        const char *url;
        bool opened;
    } cases[] = {
        {"unclaimed://x", false},
        {"no scheme at all", false},
        {"prefs:root=ACCOUNT_SETTINGS&path=a&b=c", true},
    };
    for (const auto &c : cases) {
        // Names the URL in a failure message, since the three cases share one expectation.
        SCOPED_TRACE(c.url);
        EXPECT_EQ(workspace.openSensitiveURL(c.url), c.opened);
    }
    EXPECT_TRUE(env_.log().contains("no installed application claims its scheme"));
    EXPECT_TRUE(workspace.openApplication("com.corvane.Diagnostics"));
    EXPECT_FALSE(workspace.openApplication("com.corvane.Nowhere"));
    // The count goes from 1 to 2 through openApplication alone: the settings URL is not delivered
    // to this service, and the unknown identifier launches nothing.
    EXPECT_EQ(diagnostics.received().size(), 2u);

    auto status = gantreyd::Client::shared().call(gantreyd::StatusRequest{});
    ASSERT_TRUE(status);
    // The daemon lists the opened URLs in order, from openURL and openSensitiveURL alike; the two
    // refused ones leave no entry.
    EXPECT_EQ((*status)["openedURLs"],
              Value::array({"vkr://SESSION-1", "prefs:root=ACCOUNT_SETTINGS&path=a&b=c"}));
}

} // namespace
