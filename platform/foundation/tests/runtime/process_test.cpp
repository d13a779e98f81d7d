// Process facts: accounts from the root's passwd, process names, locale settings, the exit hook.
#include <foundation/process.h>

#include <testing/temp_device_root.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

using namespace platform;
using testing_support::TempDeviceRootFixture;

// Adds nothing to the base fixture; it only gives these tests their own suite name.
class ProcessTest : public TempDeviceRootFixture {};

TEST_F(ProcessTest, AccountsComeFromTheRootsPasswd) {
    auto mobile = process::currentAccount();
    ASSERT_TRUE(mobile);
    EXPECT_EQ(mobile->name, "mobile");
    EXPECT_EQ(mobile->home, "/var/mobile");
    EXPECT_EQ(process::accountForUid(501)->name, "mobile");

    // Replacing the file after a lookup shows that accounts are read afresh. The comment line is
    // skipped, and an empty home field still yields an account.
    root().writeFile("/etc/passwd", "# comment\nmobile:*:501:501:::/bin/sh\n");
    EXPECT_EQ(process::currentAccount()->home, "");
    process::setCurrentUserName("ghost");
    EXPECT_FALSE(process::currentAccount());
}

TEST_F(ProcessTest, ProcessNamesFromProcOrTheTestTable) {
    auto own = process::nameForPid(::getpid());
    ASSERT_TRUE(own);
    // Names are cut to 31 characters, so a longer program name is compared by its beginning.
    EXPECT_EQ(*own, process::programName().substr(0, 31));
    process::setNameForPid(424242, std::string("fake"));
    EXPECT_EQ(process::nameForPid(424242), "fake");
    process::setNameForPid(424242, std::nullopt);
    // This pid is far above the largest one Linux hands out (4194304), so no real process can
    // answer for it.
    EXPECT_FALSE(process::nameForPid(999999999));
    // A pid marked gone answers no process even where the host runs one, until its entry goes.
    process::setNoProcessForPid(::getpid());
    EXPECT_FALSE(process::nameForPid(::getpid()));
    // Removing the entry also lifts the "gone" mark; left in place, it would hide this process
    // from later tests.
    process::setNameForPid(::getpid(), std::nullopt);
    EXPECT_EQ(process::nameForPid(::getpid()), own);
}

TEST_F(ProcessTest, SystemVersionDictionaryFromTheRoot) {
    // Asked before the file exists, so the success below also shows that a failure is not
    // remembered.
    EXPECT_FALSE(process::systemVersionDictionary().ok());
    root().writeFile(process::kSystemVersionPath,
                     "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ProductVersion</key>"
                     "<string>7.1.2</string></dict></plist>");
    auto v = process::systemVersionDictionary();
    ASSERT_TRUE(v.ok());
    EXPECT_EQ((*v)["ProductVersion"], Value("7.1.2"));
}

TEST(ProcessSettingsTest, LocaleLanguagesAndTimeZoneWithDefaults) {
    ::unsetenv("DEVICE_LOCALE");
    ::unsetenv("DEVICE_LANGUAGES");
    ::unsetenv("TZ");
    // With the variables unset above, the host's own settings cannot leak into these defaults.
    EXPECT_EQ(process::locale(), "en_US");
    EXPECT_EQ(process::languages(), std::vector<std::string>{"en"});
    EXPECT_EQ(process::timeZoneName(), "UTC");
    ::setenv("DEVICE_LANGUAGES", "fr,de", 1);
    EXPECT_EQ(process::languages(), (std::vector<std::string>{"fr", "de"}));
    ::unsetenv("DEVICE_LANGUAGES");
}

TEST(ProcessSettingsTest, ExitGoesThroughTheHook) {
    int seen = -1;
    // The hook holds a reference to the local "seen", so it must be removed before the test
    // returns. While it is set, process::exit comes back to its caller.
    process::setExitHook([&](int status) { seen = status; });
    process::exit(3);
    process::setExitHook(nullptr);
    EXPECT_EQ(seen, 3);
}

} // namespace
