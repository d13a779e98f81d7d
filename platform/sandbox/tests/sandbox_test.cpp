/*
 * These tests run the sandbox checks against a real file in a fresh temporary folder, with made-up
 * peers whose ids are derived from the user running the tests. They cover the mode bits, the
 * folder search permission, the order in which rules win, and the issuing and verifying of read
 * extensions. The rules and tokens live in process-wide state, so the fixture clears them after
 * each test.
 */
#include <sandbox/sandbox.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace platform;
using platform::sandbox::Operation;

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() writes the chosen name over the X's, so this must be a writable array.
        char templ[] = "/tmp/sandbox-XXXXXX";
        dir_ = mkdtemp(templ);
        // mkdtemp() creates the folder with mode 0700. Without the search bit for others, every
        // check by a foreign uid would fail before the file's mode counted.
        chmod(dir_.c_str(), 0755);
        file_ = dir_ + "/doc";
        std::ofstream(file_) << "x";
    }
    void TearDown() override {
        sandbox::clearTestRules();
        std::filesystem::remove_all(dir_);
    }
    xpc::PeerIdentity peer(uid_t uid, gid_t gid) {
        xpc::PeerIdentity p;
        // The pid matters just to rules; the override test names this same number.
        p.pid = 4242;
        p.uid = uid;
        p.gid = gid;
        return p;
    }
    std::string dir_, file_;
};

TEST_F(SandboxTest, FileModeDecidesForOwnerGroupAndOthers) {
    uid_t owner = getuid();
    gid_t group = getgid();
    // Adding 1000 to an id makes the peer neither owner nor group member. In the 0640 rows the
    // peer matches by group alone and gets 4, so reading passes and writing, which needs 2, fails.
    struct Case {
        mode_t mode;
        uid_t uid;
        gid_t gid;
        Operation op;
        bool allowed;
    } cases[] = {
        {0600, owner + 1000, group + 1000, Operation::ReadMetadata, true},
        {0600, owner + 1000, group + 1000, Operation::ReadData, false},
        {0604, owner + 1000, group + 1000, Operation::ReadData, true},
        {0640, owner + 1000, group, Operation::ReadData, true},
        {0640, owner + 1000, group, Operation::WriteData, false},
        {0600, owner, group, Operation::WriteData, true},
    };
    for (const auto &c : cases) {
        chmod(file_.c_str(), c.mode);
        auto p = peer(c.uid, c.gid);
        EXPECT_EQ(sandbox::check(p, c.op, file_), c.allowed)
            << std::oct << c.mode << " " << sandbox::operationName(c.op);
    }
    EXPECT_FALSE(sandbox::check(peer(owner, group), Operation::ReadMetadata, dir_ + "/missing"));
}

TEST_F(SandboxTest, UnsearchableFolderHidesEvenMetadata) {
    // Others now get 0 on the folder, so the search bit is missing and the check stops before it
    // reaches the operation.
    chmod(dir_.c_str(), 0700);
    EXPECT_FALSE(sandbox::check(peer(getuid() + 1000, getgid() + 1000), Operation::ReadMetadata, file_));
    chmod(dir_.c_str(), 0755);
}

TEST_F(SandboxTest, TestRulesOverrideTheModes) {
    sandbox::addTestRule(4242, Operation::ReadMetadata, dir_, false);
    EXPECT_FALSE(sandbox::check(peer(getuid(), getgid()), Operation::ReadMetadata, file_));
    // Both rules match the file; this one wins because it is newer, and pid 0 makes it apply to
    // the peer.
    sandbox::addTestRule(0, Operation::ReadMetadata, file_, true);
    EXPECT_TRUE(sandbox::check(peer(getuid(), getgid()), Operation::ReadMetadata, file_));
}

TEST_F(SandboxTest, ReadExtensionsVerifyOnlyForTheirPath) {
    auto token = sandbox::issueReadExtension(file_);
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(token->size(), 32u);
    EXPECT_TRUE(sandbox::verifyReadExtension(*token, file_));
    EXPECT_FALSE(sandbox::verifyReadExtension(*token, dir_));
    EXPECT_FALSE(sandbox::verifyReadExtension("00000000000000000000000000000000", file_));
    // One failure is armed, so the first issue below fails and the second succeeds.
    sandbox::failNextIssue();
    EXPECT_FALSE(sandbox::issueReadExtension(file_).ok());
    EXPECT_TRUE(sandbox::issueReadExtension(file_).ok());
}
