// Protection classes kept with the file and the gate that judges reads and writes by them.
#include <foundation/device_root.h>
#include <foundation/file_protection.h>
#include <foundation/files.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using namespace platform;
using files::ProtectedAccess;
using files::ProtectionClass;

// Checks that a protection class is stored with its file and that an installed gate can refuse
// access by that class. Files are made first, then a gate is set that records each question and
// turns down class A, and reads, writes and opens are tried against it. The gate outlasts a test
// unless it is reset, so the fixture removes it after each one.
class FileProtectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string probe = env_.root().hostPath("/var/.xattr-probe");
        env_.root().writeFile("/var/.xattr-probe", "");
        // Classes need user extended attributes. Skipping in SetUp keeps the test body from
        // running at all, so a host without them reports a skip and not a failure.
        if (::setxattr(probe.c_str(), "user.probe", "1", 1, 0) != 0)
            GTEST_SKIP() << "the file system under " << env_.root().path()
                         << " keeps no user extended attributes, so no class but None can be kept";
    }
    // A gate left in place would refuse files in later tests, and the one set below refers to a
    // local vector that is gone once its test ends. TearDown also runs after a failed ASSERT.
    void TearDown() override { files::setProtectionGate(nullptr); }

    testing_support::DeviceEnvironment env_;
};

TEST_F(FileProtectionTest, TheClassIsKeptWithTheFileAndAbsentWhenNeverSet) {
    ASSERT_TRUE(files::writeAtomically("/var/plain", std::string_view("p")).ok());
    // Never set and set to None are different answers: the first has no value, the second holds
    // ProtectionClass::None.
    EXPECT_FALSE(files::attributes("/var/plain")->protection.has_value());
    for (auto p : {ProtectionClass::None, ProtectionClass::A, ProtectionClass::B, ProtectionClass::C}) {
        std::string path = std::string("/var/class-") + files::protectionClassName(p);
        ASSERT_TRUE(files::writeAtomically(path, Data{'x'}, 0600, p).ok()) << path;
        EXPECT_EQ(files::attributes(path)->protection, p) << path;
        EXPECT_EQ(files::attributes(path)->permissions, 0600u);
        // The new file gets its class as it is written, while the plain one is taken through all
        // four in turn, which shows that a class can be replaced by another.
        ASSERT_TRUE(files::setProtection("/var/plain", p).ok());
        EXPECT_EQ(files::attributes("/var/plain")->protection, p);
    }
    // An atomic write of class None replaces a class-C file whole, class and all.
    ASSERT_TRUE(files::writeAtomically("/var/class-C", Data{'n'}, 0644, ProtectionClass::None).ok());
    EXPECT_EQ(files::attributes("/var/class-C")->protection, ProtectionClass::None);
    EXPECT_EQ(*files::readFile("/var/class-C"), Data{'n'});
}

TEST_F(FileProtectionTest, TheGateJudgesReadsWritesAndOpensByClass) {
    for (auto p : {ProtectionClass::None, ProtectionClass::A})
        ASSERT_TRUE(
            files::writeAtomically(std::string("/var/") + files::protectionClassName(p), Data{'x'}, 0644, p)
                .ok());
    std::vector<std::pair<ProtectionClass, ProtectedAccess>> asked;
    // Installed after the files are written, so the setup is neither refused nor recorded.
    // Returning true allows the access.
    files::setProtectionGate([&](ProtectionClass p, ProtectedAccess a) {
        asked.emplace_back(p, a);
        return p != ProtectionClass::A;
    });

    auto read = files::readFile("/var/A");
    ASSERT_FALSE(read.ok());
    // A refusal carries the general domain and its own code, not an errno, and names the device
    // path.
    EXPECT_TRUE(read.error().is(kGeneralErrorDomain, kFileReadNoPermissionError));
    EXPECT_EQ(read.error().userInfo().at(kFilePathErrorKey).textOr(), "/var/A");
    EXPECT_TRUE(files::readFile("/var/none").ok());

    // The new contents are of class None, but the file being replaced is of class A and decides.
    // Otherwise a refused file could simply be overwritten.
    auto written = files::writeAtomically("/var/A", Data{'y'}, 0644, ProtectionClass::None);
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(written.error().is(kGeneralErrorDomain, kFileWriteNoPermissionError));
    EXPECT_EQ(*files::readFile("/var/none"), Data{'x'});
    // Nothing exists at this path, so the class asked for is judged, as Create. The refusal must
    // leave no file behind.
    auto created = files::writeAtomically("/var/new-A", Data{'y'}, 0644, ProtectionClass::A);
    ASSERT_FALSE(created.ok());
    EXPECT_TRUE(created.error().is(kGeneralErrorDomain, kFileWriteNoPermissionError));
    EXPECT_FALSE(files::exists("/var/new-A"));

    // An open for both reading and writing reports the read refusal, so O_RDWR shares its code
    // with O_RDONLY.
    for (auto [flags, code] : {std::pair{O_RDONLY, kFileReadNoPermissionError},
                               {O_WRONLY, kFileWriteNoPermissionError},
                               {O_RDWR, kFileReadNoPermissionError}}) {
        auto fd = device::openFile("/var/A", flags);
        ASSERT_FALSE(fd.ok()) << flags;
        EXPECT_TRUE(fd.error().is(kGeneralErrorDomain, code)) << flags;
    }
    auto fd = device::openFile("/var/none", O_RDWR);
    ASSERT_TRUE(fd.ok());
    ::close(*fd);
    auto path = device::openFile("/var/A", O_PATH); // reaches no contents
    ASSERT_TRUE(path.ok());
    ::close(*path);
    // The set drops repeats: the test asks which kinds of question came up, not how often or in
    // what order.
    std::set<std::pair<ProtectionClass, ProtectedAccess>> kinds(asked.begin(), asked.end());
    EXPECT_TRUE(kinds.count({ProtectionClass::A, ProtectedAccess::Create}));
    EXPECT_TRUE(kinds.count({ProtectionClass::A, ProtectedAccess::Write}));
    EXPECT_TRUE(kinds.count({ProtectionClass::None, ProtectedAccess::Read}));
}

TEST_F(FileProtectionTest, WithoutAGateNothingIsRefused) {
    ASSERT_TRUE(files::writeAtomically("/var/A", Data{'x'}, 0644, ProtectionClass::A).ok());
    // With no gate the class is still kept, as the descriptor shows below, but it blocks nothing.
    EXPECT_FALSE(files::protectionGateInstalled());
    EXPECT_TRUE(files::readFile("/var/A").ok());
    EXPECT_TRUE(files::writeAtomically("/var/A", Data{'y'}, 0644, ProtectionClass::A).ok());
    auto fd = device::openFile("/var/A", O_RDWR);
    ASSERT_TRUE(fd.ok());
    EXPECT_EQ(files::protectionOf(*fd), ProtectionClass::A);
    ::close(*fd);
}

} // namespace
