// The root installer: configurations the launcher trusts, and an entitlements table that keeps what
// was there.
#include <SondexStandins/installer.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/plist.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using platform::Value;

namespace {

// A file that cannot be read or parsed gives an empty Value; the helper reports nothing itself and
// leaves that to the expectations on the content.
Value readPlist(const std::string &path) {
    auto bytes = platform::files::readFile(path);
    return bytes.ok() ? platform::plist::readValue(*bytes).valueOr(Value()) : Value();
}

TEST(SondexInstallerTest, ConfiguresTheProgramsAndMergesTheEntitlements) {
    testing_support::DeviceEnvironment env;
    // An entry of a program that the installation does not touch, made beforehand so that the
    // merge has something to preserve.
    ASSERT_TRUE(
        sondex_standins::addEntitlements("/usr/bin/other", Value::dictionary({{"x", Value(true)}})).ok());
    sondex_standins::Installation installation;
    installation.buildDir = sondex_standins::buildDirOfThisProgram();
    installation.extensions = std::vector<std::string>{"Syslog"};
    installation.hosts = {"/usr/bin/host"};
    ASSERT_TRUE(sondex_standins::install(installation).ok());

    Value service = readPlist("/etc/xpc/services/com.corvane.Sondex.Syslog.plist");
    EXPECT_EQ(service["name"], Value("com.corvane.Sondex.Syslog"));
    // This key comes from the bundle's Service.plist, so it shows that install keeps the keys it
    // does not set.
    EXPECT_EQ(service["idleExit"], Value(30));
    EXPECT_EQ(service["program"], Value(installation.buildDir + "/bin/Syslog"));
    // The test never sets crashMover, so this also checks that it is on by default.
    EXPECT_EQ(readPlist("/etc/xpc/services/com.corvane.crash_mover.plist")["program"],
              Value(installation.buildDir + "/bin/crash_mover"));
    Value table = readPlist("/etc/xpc/entitlements.plist");
    // The three entries come by different ways: one was there before, one is a host's, and one is
    // from the extension's Entitlements.plist.
    EXPECT_EQ(table["/usr/bin/other"]["x"], Value(true));
    EXPECT_EQ(table["/usr/bin/host"]["com.corvane.Sondex.extensionHost"], Value(true));
    EXPECT_EQ(table[installation.buildDir + "/bin/Syslog"]["com.corvane.Sondex.extension"], Value(true));
    struct stat st {};
    // stat needs the host path, as it does not know the device root. The mask 0777 leaves out the
    // file type bits.
    ASSERT_EQ(::stat(platform::device::hostPath("/etc/xpc/entitlements.plist")->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // This program is not among those installed above, so its identifier must come from the build
    // folder. It also lacks the "com.corvane.Sondex." prefix, which shows that it is read and not
    // put together from the name.
    EXPECT_EQ(sondex_standins::identifierOf(installation.buildDir, "OrnithDiagnosticExtension").valueOr(""),
              "com.corvane.mobileornith.OrnithDiagnosticExtension");
}

} // namespace
