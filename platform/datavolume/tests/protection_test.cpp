// File protection on the data volume: which class may be read, written or made in which lock state,
// through foundation's calls once the gate is enabled, and the files that carry a class.
#include <datavolume/protected_files.h>
#include <datavolume/protection.h>
#include <datavolume/testing.h>

#include <Dormath/device_control.h>
#include <Dormath/key_bag.h>

#include <foundation/device_root.h>
#include <foundation/files.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using namespace platform;
using files::ProtectedAccess;
using files::ProtectionClass;

// Checks the rule for classes and lock states directly, as a table put to protectionAllows, and
// then through a read, an atomic write and an open of real files. The fixture writes and labels a
// file for each class while the gate is off. Tests then switch the gate on where they need it, set
// a lock state through the testkit or the key bag, and compare what tryFile reports with an
// expected triple. The last test leaves lock states aside and checks which labelled files are
// listed.
constexpr ProtectionClass kClasses[] = {ProtectionClass::None, ProtectionClass::A, ProtectionClass::B,
                                        ProtectionClass::C};

std::string pathOf(ProtectionClass p) {
    return std::string("/var/mobile/class-") + files::protectionClassName(p);
}

class ProtectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.root().writeFile("/var/.probe", "");
        if (::setxattr(env_.root().hostPath("/var/.probe").c_str(), "user.probe", "1", 1, 0) != 0)
            GTEST_SKIP() << "the file system under " << env_.root().path()
                         << " keeps no user extended attributes, so no class but None can be kept";
        for (auto p : kClasses)
            ASSERT_TRUE(files::writeAtomically(pathOf(p), std::string_view("secret"), 0644).ok());
        for (auto p : kClasses)
            ASSERT_TRUE(files::setProtection(pathOf(p), p).ok());
        // Has no class set, unlike the None file, which went through setProtection; the listing
        // test tells the two apart.
        env_.root().writeFile("/var/mobile/unclassed", "open");
    }
    // Whether a read, an atomic write over the file and an open for writing got through.
    struct Outcome {
        bool read, written, opened;
        bool operator==(const Outcome &) const = default;
    };
    // Tries the three accesses in turn and goes on after a refusal, so one call shows the whole
    // outcome. A write that gets through leaves "w" in place of the old content.
    Outcome tryFile(const std::string &path) {
        auto read = files::readFile(path);
        if (!read.ok()) {
            // A failure must be the permission error, so a missing file cannot pass for a refused
            // one.
            EXPECT_TRUE(read.error().is(kGeneralErrorDomain, kFileReadNoPermissionError)) << path;
        }
        // The file's class is handed to the write so that the replacement is asked for in the same
        // class. Attributes are looked up even after a refused read, so they must stay readable
        // while the content is not.
        auto protection = files::attributes(path)->protection.value_or(ProtectionClass::None);
        auto written = files::writeAtomically(path, Data{'w'}, 0644, protection);
        if (!written.ok()) {
            EXPECT_TRUE(written.error().is(kGeneralErrorDomain, kFileWriteNoPermissionError)) << path;
        }
        auto fd = device::openFile(path, O_WRONLY | O_APPEND);
        if (fd.ok())
            ::close(*fd);
        return {read.ok(), written.ok(), fd.ok()};
    }

    testing_support::DeviceEnvironment env_;
};

TEST_F(ProtectionTest, TheRuleByClassAccessAndLockState) {
    struct Row {
        ProtectionClass protection;
        ProtectedAccess access;
        datavolume::DeviceLockState state;
        bool allowed;
    };
    // The state is {lockState, unlockedSinceBoot}. Class A passes at 0 and 3 and fails at 1 and 2.
    // Class B may be created at {1, false}, while at {1, true} it can be neither read nor written.
    // Class C follows the second field in these rows: {0, false} and {1, false} fail, {1, true}
    // passes.
    const Row rows[] = {
        {ProtectionClass::None, ProtectedAccess::Read, {1, false}, true},
        {ProtectionClass::A, ProtectedAccess::Read, {0, true}, true},
        {ProtectionClass::A, ProtectedAccess::Read, {3, true}, true},
        {ProtectionClass::A, ProtectedAccess::Read, {2, true}, false},
        {ProtectionClass::A, ProtectedAccess::Create, {1, true}, false},
        {ProtectionClass::B, ProtectedAccess::Read, {1, true}, false},
        {ProtectionClass::B, ProtectedAccess::Write, {1, true}, false},
        {ProtectionClass::B, ProtectedAccess::Create, {1, false}, true},
        {ProtectionClass::B, ProtectedAccess::Write, {0, true}, true},
        {ProtectionClass::C, ProtectedAccess::Read, {0, false}, false}, // an odd state: never unlocked wins
        {ProtectionClass::C, ProtectedAccess::Read, {1, true}, true},
        {ProtectionClass::C, ProtectedAccess::Create, {1, false}, false},
    };
    for (const auto &r : rows)
        EXPECT_EQ(datavolume::protectionAllows(r.protection, r.access, r.state), r.allowed)
            << files::protectionClassName(r.protection) << " access " << static_cast<int>(r.access)
            << " state " << r.state.lockState << "/" << r.state.unlockedSinceBoot;
}

TEST_F(ProtectionTest, NeverUnlockedOnlyNoneAndUnclassedFilesOpen) {
    datavolume::enableFileProtection(); // the key bag without a state: locked, never unlocked since boot
    EXPECT_EQ(tryFile(pathOf(ProtectionClass::None)), (Outcome{true, true, true}));
    EXPECT_EQ(tryFile("/var/mobile/unclassed"), (Outcome{true, true, true}));
    for (auto p : {ProtectionClass::A, ProtectionClass::B, ProtectionClass::C})
        EXPECT_EQ(tryFile(pathOf(p)), (Outcome{false, false, false})) << files::protectionClassName(p);
    // Read past the gate: the refused atomic write left the content as the fixture wrote it.
    EXPECT_EQ(env_.root().readFile(pathOf(ProtectionClass::C)), "secret");
}

TEST_F(ProtectionTest, LockedAfterTheFirstUnlockCOpensAndANewBFileIsWritten) {
    datavolume::enableFileProtection();
    datavolume::testkit::setLockState(1, true);
    EXPECT_EQ(tryFile(pathOf(ProtectionClass::C)), (Outcome{true, true, true}));
    EXPECT_EQ(tryFile(pathOf(ProtectionClass::A)), (Outcome{false, false, false}));
    EXPECT_EQ(tryFile(pathOf(ProtectionClass::B)), (Outcome{false, false, false}));
    // A new path counts as Create, which class B allows while locked; replacing the existing B
    // file above was refused as a Write. The new file cannot be read back until the unlock below.
    ASSERT_TRUE(files::writeAtomically("/var/mobile/new-B", Data{'b'}, 0644, ProtectionClass::B).ok());
    EXPECT_EQ(files::attributes("/var/mobile/new-B")->protection, ProtectionClass::B);
    EXPECT_FALSE(files::readFile("/var/mobile/new-B").ok());

    datavolume::testkit::setLockState(0, true);
    for (auto p : kClasses)
        EXPECT_EQ(tryFile(pathOf(p)), (Outcome{true, true, true})) << files::protectionClassName(p);
    EXPECT_EQ(*files::readFile("/var/mobile/new-B"), Data{'b'});
}

TEST_F(ProtectionTest, TheKeyBagsLockStateDecides) {
    datavolume::enableFileProtection();
    // The unlock has to come before the lock: it marks the first unlock since boot, without which
    // class C would stay closed here.
    ASSERT_TRUE(Dormath::control::unlock().ok());
    ASSERT_TRUE(Dormath::control::lock().ok());
    EXPECT_EQ(tryFile(pathOf(ProtectionClass::C)), (Outcome{true, true, true}));
    EXPECT_EQ(tryFile(pathOf(ProtectionClass::A)), (Outcome{false, false, false}));
    ASSERT_TRUE(Dormath::control::setLockState(Dormath::kDMHDeviceLockDisabled).ok());
    EXPECT_EQ(tryFile(pathOf(ProtectionClass::A)), (Outcome{true, true, true}));
    // After the reboot the earlier unlock no longer counts, so even class C is closed again.
    ASSERT_TRUE(Dormath::control::reboot().ok());
    EXPECT_EQ(tryFile(pathOf(ProtectionClass::C)), (Outcome{false, false, false}));
}

TEST_F(ProtectionTest, WithoutTheGateNothingIsRefused) {
    // With the gate on, this state would refuse classes A, B and C, so it is the missing gate that
    // lets them through.
    datavolume::testkit::setLockState(1, false);
    for (auto p : kClasses)
        EXPECT_EQ(tryFile(pathOf(p)), (Outcome{true, true, true})) << files::protectionClassName(p);
}

TEST_F(ProtectionTest, ProtectedFilesAreListedByIdentifierAndClass) {
    env_.root().writeFile("/var/mobile/deep/er/c2", "c");
    ASSERT_TRUE(files::setProtection("/var/mobile/deep/er/c2", ProtectionClass::C).ok());
    // Outside the data volume, and behind a link: not listed.
    env_.root().writeFile("/elsewhere/c3", "c");
    ASSERT_TRUE(files::setProtection("/elsewhere/c3", ProtectionClass::C).ok());
    ASSERT_TRUE(files::createSymbolicLink("/var/mobile/link", "/elsewhere").ok());
    // A listed file is identified by its inode number on the host, so the expected entries are
    // built from that.
    auto inode = [&](const std::string &device) {
        struct stat st {};
        ::stat(env_.root().hostPath(device).c_str(), &st);
        return static_cast<uint64_t>(st.st_ino);
    };

    // Asked without a class, the listing leaves out both the None file and the unclassed one.
    auto all = datavolume::protectedFiles();
    ASSERT_TRUE(all.ok());
    std::vector<datavolume::ProtectedFile> sorted = *all;
    std::sort(sorted.begin(), sorted.end(), [](auto &a, auto &b) { return a.fileID < b.fileID; });
    std::vector<datavolume::ProtectedFile> expected = {
        {inode(pathOf(ProtectionClass::A)), ProtectionClass::A},
        {inode(pathOf(ProtectionClass::B)), ProtectionClass::B},
        {inode(pathOf(ProtectionClass::C)), ProtectionClass::C},
        {inode("/var/mobile/deep/er/c2"), ProtectionClass::C}};
    std::sort(expected.begin(), expected.end(), [](auto &a, auto &b) { return a.fileID < b.fileID; });
    EXPECT_EQ(sorted, expected);

    auto onlyC = datavolume::protectedFiles(ProtectionClass::C);
    ASSERT_TRUE(onlyC.ok());
    // These are class-C and c2; c3 behind the link would make it three.
    EXPECT_EQ(onlyC->size(), 2u);
    // Asked for by name, None gives the file labelled so, and still not the unclassed one.
    auto none = datavolume::protectedFiles(ProtectionClass::None);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, (std::vector<datavolume::ProtectedFile>{
                         {inode(pathOf(ProtectionClass::None)), ProtectionClass::None}}));
}

} // namespace
