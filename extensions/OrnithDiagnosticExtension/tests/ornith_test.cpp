// The browser extension: the tab list from the saved state, its folders, and what happens without a
// saved state or a container; and the program under xpclaunch.
#include <OrnithDiagnosticExtension/OrnithDiagnosticExtension.h>
#include <OrnithDiagnosticExtension/tab_list.h>

#include <ExtensionsCommon/crash_logs.h>
#include <Sondex/testing.h>
#include <SondexStandins/process_test.h>

#include <appregistry/registry.h>

#include <foundation/files.h>
#include <foundation/plist.h>
#include <foundation/preferences.h>

#include <testing/eventually.h>

#include <gtest/gtest.h>

#include <cstdlib>

using platform::Value;

namespace {

constexpr const char *kContainer = "/var/mobile/Containers/Data/Application/ORNITH";

Value tabs(std::initializer_list<const char *> addresses) {
    Value::Array out;
    for (const char *address : addresses)
        out.push_back(Value::dictionary({{OrnithStateDocumentURLKey, Value(address)}}));
    return Value(std::move(out));
}

void installBrowser() {
    appregistry::ApplicationRecord browser;
    browser.identifier = kOrnithBrowserIdentifier;
    browser.executable = "Ornith";
    browser.dataContainer = kContainer;
    ASSERT_TRUE(appregistry::Registry::install(browser).ok());
}

void writeState(const Value &state) {
    auto xml = platform::plist::writeXML(state);
    ASSERT_TRUE(xml.ok());
    ASSERT_TRUE(platform::files::createFolder(std::string(kContainer) + "/Library/Ornith", true).ok());
    ASSERT_TRUE(
        platform::files::writeAtomically(std::string(kContainer) + "/Library/Ornith/SuspendState.plist", *xml)
            .ok());
}

TEST(OrnithTabListTest, TheCurrentTabOfTheModeInUseIsMarked) {
    Value ordinary = Value::dictionary(
        {{OrnithStateDocumentsKey, tabs({"https://a.example/", "https://b.example/", "https://c.example/"})},
         {OrnithStateActiveDocumentIndexKey, Value(1)}});
    EXPECT_EQ(OrnithTabListText(ordinary, false),
              "https://a.example/\nhttps://b.example/ (Current)\nhttps://c.example/");
    Value both = Value::dictionary(
        {{OrnithStateDocumentsKey, tabs({"https://a.example/"})},
         {OrnithStateActiveDocumentIndexKey, Value(0)},
         {OrnithStatePrivateDocumentsKey, tabs({"https://p.example/", "https://q.example/"})},
         {OrnithStatePrivateActiveDocumentIndexKey, Value(1)}});
    EXPECT_EQ(OrnithTabListText(both, true),
              "https://a.example/\nPrivate: https://p.example/\nPrivate: https://q.example/ (Current)");
    EXPECT_EQ(OrnithTabListText(Value::dictionary(), false), "No tabs found.");
}

TEST(OrnithTabListTest, OddDocumentsAreSkippedAndCredentialsCut) {
    Value state = Value::dictionary(
        {{OrnithStateDocumentsKey,
          Value::array({Value("not a dictionary"),
                        Value::dictionary({{OrnithStateDocumentURLKey, Value("")}}),
                        Value::dictionary({{OrnithStateDocumentURLKey, Value(3)}}),
                        Value::dictionary(
                            {{OrnithStateDocumentURLKey, Value("https://me:secret@bank.example/a?b=c@d")}}),
                        Value::dictionary({{OrnithStateDocumentURLKey, Value("about:blank")}})})},
         {OrnithStateActiveDocumentIndexKey, Value("3")},
         {OrnithStatePrivateDocumentsKey, Value("not an array")}});
    EXPECT_EQ(OrnithTabListText(state, false), "https://bank.example/a?b=c@d\nabout:blank");
    EXPECT_EQ(OrnithAddressWithoutUserInformation("ftp://user@host/x"), "ftp://host/x");
}

class OrnithTest : public ::testing::Test {
protected:
    OrnithTest() { ::setenv("TZ", "UTC", 1); }
    ~OrnithTest() override { ::unsetenv("TZ"); }
    void SetUp() override { Sondex::testkit::setHostName("phone"); }
    std::vector<std::string> collect() {
        std::vector<std::string> out;
        for (const auto &item : SDQFlattenAttachments(
                 OrnithDiagnosticExtension::make()->attachmentsWithParams(Value::dictionary())))
            out.push_back(item->devicePath() + (item->deleteOnAttach ? " (delete)" : ""));
        return out;
    }
    testing_support::DeviceEnvironment env_;
};

constexpr const char *kTabList =
    "/var/mobile/Containers/Data/Application/ORNITH/tmp/Ornith URLs for All Tabs_2026-01-01-000000.log";

TEST_F(OrnithTest, TheTabListFirstThenTheWebContentCrashLogs) {
    installBrowser();
    writeState(Value::dictionary({{OrnithStateDocumentsKey, tabs({"https://a.example/"})}}));
    ASSERT_TRUE(platform::preferences::setValue(kPrivateBrowsingDefaultsKey, Value(true),
                                                std::string(kContainer) +
                                                    "/Library/Preferences/com.corvane.mobileornith")
                    .ok());
    for (const char *name : {"com.corvane.Lanthe.WebContent_1_phone.ips", "Maps_1_phone.ips"})
        env_.root().writeFile("/private" + std::string(kSDQUserCrashLogFolder) + "/" + name, name);
    EXPECT_EQ(collect(),
              (std::vector<std::string>{
                  std::string(kTabList) + " (delete)",
                  "/var/mobile/Library/Logs/Faultledger/com.corvane.Lanthe.WebContent_1_phone.ips"}));
    EXPECT_EQ(env_.root().readFile("/private/var/mobile/Containers/Data/Application/ORNITH/tmp/Ornith URLs "
                                   "for All Tabs_2026-01-01-000000.log"),
              "https://a.example/");
    EXPECT_STREQ(std::getenv("TMPDIR"), "/var/mobile/Containers/Data/Application/ORNITH/tmp");
    EXPECT_STREQ(std::getenv("HOME"), kContainer);
}

TEST_F(OrnithTest, WithoutASavedStateOnlyTheCrashLogs) {
    installBrowser();
    env_.root().writeFile("/private/var/mobile/Library/Logs/Faultledger/com.corvane.Lanthe.X_phone.ips", "x");
    EXPECT_EQ(collect(), (std::vector<std::string>{
                             "/var/mobile/Library/Logs/Faultledger/com.corvane.Lanthe.X_phone.ips"}));
}

TEST_F(OrnithTest, WithoutAContainerTheEnvironmentStaysAndNoTabListIsWritten) {
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    env_.root().writeFile("/private/var/mobile/Library/Logs/Faultledger/com.corvane.Lanthe.X_phone.ips", "x");
    EXPECT_EQ(collect().size(), 1u);
    EXPECT_EQ(std::getenv("HOME") ? std::getenv("HOME") : "", home);
    EXPECT_TRUE(env_.log().contains("No data container of com.corvane.mobileornith"));
    auto paths = OrnithComputePaths();
    EXPECT_EQ(paths.library, "/var/mobile/Library");
    EXPECT_EQ(paths.preferencesDomain, "com.corvane.mobileornith");
}

TEST_F(OrnithTest, ASavedStateLinkedOutOfTheRootIsNotRead) {
    installBrowser();
    ASSERT_TRUE(platform::files::createFolder(std::string(kContainer) + "/Library/Ornith", true).ok());
    ASSERT_TRUE(
        platform::files::createSymbolicLink(std::string(kContainer) + "/Library/Ornith/SuspendState.plist",
                                            "../../../../../../../../../../../../../../etc/passwd")
            .ok());
    EXPECT_TRUE(collect().empty());
}

TEST_F(OrnithTest, AFailedWriteIsLoggedAndGivesNoItem) {
    installBrowser();
    writeState(Value::dictionary());
    env_.root().writeFile("/private/var/mobile/Containers/Data/Application/ORNITH/tmp",
                          "a file, not a folder");
    EXPECT_TRUE(collect().empty());
    EXPECT_TRUE(env_.log().contains(std::string("Error writing to ") + kTabList));
}

TEST_F(OrnithTest, AnOwnContainerMakesTheProcessContainered) {
    appregistry::ApplicationRecord own;
    own.identifier = kOrnithExtensionIdentifier;
    own.kind = appregistry::RecordKind::Extension;
    own.executable = "OrnithDiagnosticExtension";
    own.dataContainer = "/var/mobile/Containers/Data/PluginKitPlugin/OWN";
    ASSERT_TRUE(appregistry::Registry::install(own).ok());
    installBrowser();
    auto paths = OrnithComputePaths();
    EXPECT_TRUE(paths.containered);
    EXPECT_EQ(paths.container, "/var/mobile/Containers/Data/PluginKitPlugin/OWN");
    EXPECT_EQ(paths.preferencesDomain, "com.corvane.mobileornith");
    EXPECT_EQ(paths.temporary, "/var/mobile/Containers/Data/PluginKitPlugin/OWN/tmp");
}

class OrnithProcessTest : public sondex_testing::ExtensionProcessTest {};

TEST_F(OrnithProcessTest, TheHostGetsTheTabListWhichGoesOnceAttached) {
    installBrowser();
    writeState(Value::dictionary({{OrnithStateDocumentsKey, tabs({"https://a.example/"})}}));
    startProgramsNamed({"OrnithDiagnosticExtension"});
    auto items = sondex_standins::gather(kOrnithExtensionIdentifier);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_TRUE((*items)[0]->deleteOnAttach);
    const std::string list = (*items)[0]->devicePath();
    EXPECT_TRUE(testing_support::eventually([&] { return !platform::files::exists(list); })) << list;
}

} // namespace
