// Settings: the environment table, the deployment resource, the address gate and the version strings.
#include <PlumoraData/constants.h>
#include <PlumoraData/testing/environment_test.h>

#include <testing/log_capture.h>

#include <foundation/process.h>
#include <foundation/user_defaults.h>

#include <filesystem>
#include <fstream>

namespace {

// Checks how settings are worked out from the user defaults, the deployment resource in the
// application bundle and the system version file. These inputs are process-wide, so SetUp clears
// the keys and installs a bundle folder under the test's own root. The environment is remembered
// after its first reading, so a test that needs a second answer calls forgetSharedConstants
// between the two. Addresses pass a gate that limits plain HTTP to the local machine.
class ConstantsTest : public plr_test::EnvironmentTest {
protected:
    // The keys are removed here rather than in TearDown, so a value left by an earlier test cannot
    // decide which environment is read.
    void SetUp() override {
        PLRSetApplicationBundle(platform::Bundle::atPath(bundleFolder(root().path())));
        defaults().removeObject(PLREnvironmentKey);
        defaults().removeObject(PLRBuildOverrideKey);
        defaults().removeObject(PLRDevelopmentHostKey);
    }
    void TearDown() override { PLRSetApplicationBundle(nullptr); }
    // Creating a folder that already exists is no error, so this can be called again just to get
    // the path.
    static std::string bundleFolder(const std::string &rootPath) {
        std::string folder = rootPath + "/Plumora.bundle";
        std::filesystem::create_directories(folder);
        return folder;
    }
    // The stream is a temporary that closes at the end of its statement, so the resource is
    // complete on disk before the bundle is opened again.
    void writeDeployment(const std::string &entries) {
        std::ofstream(bundleFolder(root().path()) + "/PLRDeployment.plist")
            << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" << entries << "</dict></plist>";
        PLRSetApplicationBundle(platform::Bundle::atPath(bundleFolder(root().path())));
    }
    static platform::UserDefaults &defaults() { return platform::UserDefaults::standard(); }
};

TEST_F(ConstantsTest, EnvironmentTable) {
    struct Row {
        const char *text; // nullptr: not stored
        PLREnvironment environment;
        const char *cookie;
        int64_t appID;
    };
    // An unset key and the capitalised "Staging" both give environment 0: names match
    // case-sensitively, and unknown text falls back to production. Internal production has its own
    // number but shares production's cookie and app ID.
    for (const Row &row :
         {Row{nullptr, 0, "myztinfo", 3464}, Row{"production", 0, "myztinfo", 3464},
          Row{"internalProduction", 1, "myztinfo", 3464}, Row{"staging", 2, "myztinfo-uat", 1912},
          Row{"Staging", 0, "myztinfo", 3464}, Row{"development", 3, "myztinfo-uat", 1912}}) {
        // Without this the environment read for the first row would stay in force for all the
        // others.
        PlumoraData::testkit::forgetSharedConstants();
        if (row.text)
            defaults().setObject(PLREnvironmentKey, platform::Value(row.text));
        else
            defaults().removeObject(PLREnvironmentKey);
        SCOPED_TRACE(row.text ? row.text : "(none)");
        EXPECT_EQ(PLRSharedConstants::environment(), row.environment);
        EXPECT_EQ(PLRSharedConstants::DSCookieName(), row.cookie);
        EXPECT_EQ(PLRVConstants::DSAuthAppID(), row.appID);
        // App ID 1912 belongs to staging and development, so it also tells which key and realm to
        // expect.
        bool test = row.appID == 1912;
        EXPECT_EQ(PLRVConstants::DSAuthAppKey(),
                  test ? PLRDeployment::defaults().testAppKey : PLRDeployment::defaults().productionAppKey);
        EXPECT_EQ(PLRSharedConstants::DSAuthRequestRealm(),
                  test ? "TEST.REALM.INVALID" : "PRODUCTION.REALM.INVALID");
    }
}

TEST_F(ConstantsTest, EnvironmentIsReadOncePerProcess) {
    defaults().setObject(PLREnvironmentKey, platform::Value("staging"));
    EXPECT_EQ(PLRSharedConstants::environment(), PLREnvironmentStaging);
    defaults().setObject(PLREnvironmentKey, platform::Value("development"));
    EXPECT_EQ(PLRSharedConstants::environment(), PLREnvironmentStaging);
}

TEST_F(ConstantsTest, BuiltInKeysAndInvalidAddresses) {
    PLRDeployment d = PLRDeployment::current();
    EXPECT_EQ(d.productionAppKey, "9d31d188177e1b8b11cb4ab0d69224722e84b6e61b5b640cdc263934edb9286a");
    EXPECT_EQ(d.testAppKey, "0e4ecee91ff7db305dc1712766101dbc25bf643025d29e27e3780e9d4ed433e9");
    // The top-level name "invalid" is reserved and does not resolve, so without a deployment
    // resource these addresses lead to no real host.
    for (const auto &url : {d.productionPortalURL, d.internalProductionPortalURL, d.stagingPortalURL,
                            d.productionSubmissionsURL, d.testSubmissionsURL}) {
        ASSERT_TRUE(url);
        EXPECT_EQ(url->scheme(), std::optional<std::string>("https"));
        EXPECT_TRUE(url->host()->ends_with(".invalid")) << url->absoluteString();
    }
    EXPECT_EQ(PLRSharedConstants::seedPortalURL()->absoluteString(), "https://portal.production.invalid/sp");
}

TEST_F(ConstantsTest, DeploymentResourceOverridesAndIsFiltered) {
    // Each entry shows one outcome: the HTTPS address replaces the built-in one, the plain HTTP
    // address leaves the field empty instead of falling back, and the key is taken over as it is.
    // Entries not given, such as the test key, keep their defaults.
    writeDeployment("<key>ProductionPortalURL</key><string>https://portal.example.test/</string>"
                    "<key>StagingPortalURL</key><string>http://portal.example.test/</string>"
                    "<key>ProductionAppKey</key><string>abc</string>");
    testing_support::LogCapture capture;
    // The level is raised only around the reading, so the capture holds what that call logs: the
    // refused address must be there, the app key must not.
    defaults().setInteger(PLRLogLevelKey, 1);
    PLRDeployment d = PLRDeployment::current();
    defaults().removeObject(PLRLogLevelKey);
    EXPECT_EQ(d.productionPortalURL->absoluteString(), "https://portal.example.test/");
    EXPECT_FALSE(d.stagingPortalURL); // plain HTTP to another host
    EXPECT_EQ(d.productionAppKey, "abc");
    EXPECT_EQ(d.testAppKey, PLRDeployment::defaults().testAppKey);
    EXPECT_TRUE(capture.contains("Refusing plain HTTP to http://portal.example.test/"));
    EXPECT_FALSE(capture.contains("abc"));
}

TEST_F(ConstantsTest, AddressGate) {
    struct Row {
        const char *text;
        bool accepted;
    };
    for (const Row &row :
         {Row{"https://any.example.test/x", true}, Row{"http://127.0.0.1:3000/feedback", true},
          Row{"http://127.9.8.7/", true}, Row{"http://localhost/", true}, Row{"http://[::1]:80/", true},
          Row{"http://128.0.0.1/", false}, Row{"http://127.0.0.1.example.test/", false},
          Row{"http://example.test/", false}, Row{"ftp://127.0.0.1/", false}, Row{"not a url", false}}) {
        EXPECT_EQ(PLRAcceptablePortalURL(std::string_view(row.text)).has_value(), row.accepted) << row.text;
    }
}

TEST_F(ConstantsTest, DevelopmentHost) {
    defaults().setObject(PLREnvironmentKey, platform::Value("development"));
    EXPECT_EQ(PLRSharedConstants::seedPortalURL()->absoluteString(), "http://127.0.0.1:3000/feedback/sp");
    // The host takes effect without forgetSharedConstants, unlike a changed environment. The gate
    // refuses it, and there is no return to the built-in development address.
    defaults().setObject(PLRDevelopmentHostKey, platform::Value("http://portal.example.test/feedback"));
    EXPECT_FALSE(PLRSharedConstants::sprantleURL());
    EXPECT_FALSE(PLRSharedConstants::seedPortalURL());
}

TEST_F(ConstantsTest, VersionStrings) {
    testing_support::LogCapture capture;
    // With no version file the build is an empty string, not a missing value; the log line is what
    // reports the failure.
    EXPECT_EQ(PLRSharedConstants::swVers(), std::optional<std::string>(""));
    EXPECT_TRUE(capture.contains("**** ERROR **** Can't get version dictionary"));

    PlumoraData::testkit::forgetSharedConstants();
    root().writeFile(platform::process::kSystemVersionPath,
                     "<?xml version=\"1.0\"?><plist "
                     "version=\"1.0\"><dict><key>ProductBuildVersion</key><string>21A100</string>"
                     "<key>ProductVersion</key><string>19.1</string></dict></plist>");
    EXPECT_EQ(PLRSharedConstants::swVers(), std::optional<std::string>("21A100"));
    EXPECT_EQ(PLRSharedConstants::productVersion(), std::optional<std::string>("19.1"));

    // The override replaces the build number and suppresses the product version, although the file
    // written above still holds 19.1.
    PlumoraData::testkit::forgetSharedConstants();
    defaults().setObject(PLRBuildOverrideKey, platform::Value("99Z9"));
    EXPECT_EQ(PLRSharedConstants::swVers(), std::optional<std::string>("99Z9"));
    EXPECT_FALSE(PLRSharedConstants::productVersion());
}

TEST_F(ConstantsTest, PhoneBuildConstants) {
    EXPECT_EQ(PLRVConstants::tintColor(), (PLRColor{151.0 / 255.0, 70.0 / 255.0, 222.0 / 255.0, 1.0}));
    EXPECT_EQ(PLRVConstants::currentVelomarLegalVersion(), 5);
    EXPECT_FALSE(PLRVConstants::currentVelomarLegalDoc());
    // The document is looked up on each call, so it appears as soon as the file is in the bundle
    // folder.
    std::ofstream(bundleFolder(root().path()) + "/EA1124_Plumora_Temp.rtf") << "{\\rtf1}";
    EXPECT_TRUE(PLRVConstants::currentVelomarLegalDoc());
}

} // namespace
