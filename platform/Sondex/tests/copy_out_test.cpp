// Copies out: archives that hold the source under its name and follow no link, numbered names,
// plain copies; and the refusals of signal_USR2.
#include <Sondex/utils.h>

#include <foundation/device_root.h>
#include <foundation/files.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using platform::URL;

namespace {

// Runs SDQUtils::copyPath and signal_USR2 against a device environment built anew for each test
// and checks the results from outside: archives by running the host's tar on them, copies by path,
// refusals by the false result and the log. Sources are written under /private/var but named as
// /var in the calls. The listing merges tar's error output into its text, so an unreadable archive
// fails the comparison with tar's own message.
std::string listing(const std::string &devicePath) {
    auto host = platform::device::hostPath(devicePath);
    std::string out;
    FILE *tar = ::popen(("tar -tzf '" + *host + "' 2>&1").c_str(), "r");
    char line[512];
    while (tar && std::fgets(line, sizeof line, tar))
        out += line;
    if (tar)
        ::pclose(tar);
    return out;
}

class CopyOutTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

TEST_F(CopyOutTest, AZippedFolderHoldsItsFilesButNoLinksAndTakesTheNextFreeName) {
    env_.root().writeFile("/private/var/capture/a.bin", "a");
    env_.root().writeFile("/private/var/capture/inner/b.bin", "b");
    ASSERT_TRUE(platform::files::createSymbolicLink("/var/capture/link", "/etc/passwd").ok());
    ASSERT_TRUE(platform::files::createFolder("/var/out", true).ok());
    auto first = SDQUtils::copyPath(URL::fileURL("/var/capture", true), URL::fileURL("/var/out", true), true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path(), "/var/out/capture.tar.gz");
    // The comparison is exact, so it fixes the entry order and the capture/ prefix as well as the
    // absence of capture/link.
    EXPECT_EQ(listing("/var/out/capture.tar.gz"),
              "capture/\ncapture/a.bin\ncapture/inner/\ncapture/inner/b.bin\n");
    auto second =
        SDQUtils::copyPath(URL::fileURL("/var/capture", true), URL::fileURL("/var/out", true), true);
    ASSERT_TRUE(second);
    // The first archive still holds capture.tar.gz, so the number goes before the whole .tar.gz
    // ending.
    EXPECT_EQ(second->path(), "/var/out/capture-1.tar.gz");
    auto file = SDQUtils::copyPath(URL::fileURL("/var/capture/a.bin"), URL::fileURL("/var/out", true), true);
    ASSERT_TRUE(file);
    EXPECT_EQ(listing(file->path()), "a.bin\n");
}

TEST_F(CopyOutTest, NothingIsArchivedThroughALinkOrIntoAMissingFolder) {
    env_.root().writeFile("/private/var/capture/a.bin", "a");
    ASSERT_TRUE(platform::files::createSymbolicLink("/var/linked", "/var/capture").ok());
    // The link leads to a real folder, so a copier that followed it would succeed; the last check
    // shows that no archive is left behind either.
    EXPECT_FALSE(SDQUtils::copyPath(URL::fileURL("/var/linked"), URL::fileURL("/var", true), true));
    EXPECT_FALSE(SDQUtils::copyPath(URL::fileURL("/var/capture"), URL::fileURL("/var/none", true), true));
    EXPECT_FALSE(platform::files::exists("/var/linked.tar.gz"));
}

TEST_F(CopyOutTest, APlainCopyIsTheCopiersAndNeverReplacesAFile) {
    env_.root().writeFile("/private/var/capture/a.bin", "a");
    ASSERT_TRUE(platform::files::createFolder("/var/out", true).ok());
    auto copy = SDQUtils::copyPath(URL::fileURL("/var/capture/a.bin"), URL::fileURL("/var/out", true), false);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->path(), "/var/out/a.bin");
    // A plain copy gets no numbered name: the second one fails, where a second archive became
    // capture-1.
    EXPECT_FALSE(
        SDQUtils::copyPath(URL::fileURL("/var/capture/a.bin"), URL::fileURL("/var/out", true), false));
}

TEST_F(CopyOutTest, SignalsGoOnlyToADaemonOfThisRootByItsOwnName) {
    for (const char *bad : {"", "../x", "a/b", "name with space"})
        EXPECT_FALSE(signal_USR2(bad)) << bad;
    EXPECT_FALSE(signal_USR2(std::string(65, 'a').c_str()));
    EXPECT_FALSE(signal_USR2("BluetoothHub")); // no pid file
    env_.root().writeFile("/private/var/run/BluetoothHub.pid", "not a number\n");
    EXPECT_FALSE(signal_USR2("BluetoothHub"));
    // The parent is a live process, so the file parses and the pid exists; the name alone must
    // cause the refusal.
    env_.root().writeFile("/private/var/run/BluetoothHub.pid", std::to_string(::getppid()) + "\n");
    EXPECT_FALSE(signal_USR2("BluetoothHub")); // a process of another name
    EXPECT_TRUE(env_.log().contains("signal_USR2: not a daemon name: ../x"));
    EXPECT_TRUE(env_.log().contains("of /var/run/BluetoothHub.pid is not BluetoothHub of this device"));
}

} // namespace
