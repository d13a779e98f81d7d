// The copier: files and trees copied with their contents and modes, special files and links left
// out, existing targets kept, and failures that leave nothing behind.
#include <Pakrel/copier.h>
#include <Pakrel/testing.h>

#include <foundation/files.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace platform;

// Runs the copier against a temporary device root and checks the results through the host's own
// file calls. Each test gets a fresh environment and copier; paths given to the copier are device
// paths, and hostPath() turns them into ones that stat, chmod and symlink can use. makeTree()
// builds the mixed source that the tree, refusal and failure tests share. Failures are injected
// through process-wide seams, which the environment turns off again at its end.
class CopierTest : public ::testing::Test {
protected:
    void SetUp() override {
        copier_ = Pakrel::Copier::create();
        ASSERT_TRUE(copier_);
    }
    testing_support::TempDeviceRoot &root() { return env_.root(); }
    // A tree with two files, a subfolder with a third, an empty folder, a link and a FIFO.
    void makeTree(const std::string &device) {
        root().writeFile(device + "/a.log", "alpha");
        root().writeFile(device + "/b.bin", std::string(200000, 'b'));
        root().writeFile(device + "/sub/c.txt", "gamma");
        ASSERT_TRUE(files::createFolder(device + "/empty").ok());
        // Points at a real folder outside the tree, so following the link would show up as an
        // extra entry in the copy.
        ASSERT_EQ(::symlink("/etc", root().hostPath(device + "/link").c_str()), 0);
        ASSERT_EQ(::mkfifo(root().hostPath(device + "/pipe").c_str(), 0644), 0);
        ::chmod(root().hostPath(device + "/a.log").c_str(), 0600);
    }

    // Declared before copier_, so it outlives the copier.
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Real};
    std::unique_ptr<Pakrel::Copier> copier_;
};

TEST_F(CopierTest, CopiesAFileWithItsModeAndTime) {
    root().writeFile("/var/mobile/src.txt", "contents");
    std::string host = root().hostPath("/var/mobile/src.txt");
    ::chmod(host.c_str(), 0640);
    // Access time first, then modification time; only the second is checked below, to the second.
    struct timespec times[2] = {{1000, 0}, {2000, 500}};
    ::utimensat(AT_FDCWD, host.c_str(), times, 0);

    ASSERT_EQ(copier_->copy("/var/mobile/src.txt", "/var/mobile/dst.txt"), 0);
    EXPECT_EQ(root().readFile("/var/mobile/dst.txt"), "contents");
    struct stat st {};
    ASSERT_EQ(::stat(root().hostPath("/var/mobile/dst.txt").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 2000);
}

TEST_F(CopierTest, CopiesATreeOfRegularFilesAndFoldersOnly) {
    makeTree("/var/mobile/tree");
    ASSERT_EQ(copier_->copy("/var/mobile/tree", "/var/mobile/copy"), 0);
    EXPECT_EQ(root().readFile("/var/mobile/copy/a.log"), "alpha");
    EXPECT_EQ(root().readFile("/var/mobile/copy/b.bin").size(), 200000u);
    EXPECT_EQ(root().readFile("/var/mobile/copy/sub/c.txt"), "gamma");
    EXPECT_TRUE(files::isFolder("/var/mobile/copy/empty"));
    auto names = files::listFolder("/var/mobile/copy");
    ASSERT_TRUE(names.ok());
    std::sort(names->begin(), names->end());
    // The whole list is compared, so a copied "link" or "pipe" would fail here; sorting first
    // makes the order of listing irrelevant.
    EXPECT_EQ(*names, (std::vector<std::string>{"a.log", "b.bin", "empty", "sub"}));
    struct stat st {};
    ASSERT_EQ(::stat(root().hostPath("/var/mobile/copy/a.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The source is untouched.
    EXPECT_EQ(root().readFile("/var/mobile/tree/sub/c.txt"), "gamma");
}

TEST_F(CopierTest, RefusesWhatItMustNotCopy) {
    makeTree("/var/mobile/tree");
    // Holds content, so that overwriting it could be told from leaving it alone.
    root().writeFile("/var/mobile/taken", "kept");
    struct Case {
        const char *from;
        const char *to;
        int error;
    };
    // A file and a folder both meet an existing target; then come a link, a FIFO and a missing
    // source, and last a target whose parent folder does not exist.
    const Case cases[] = {
        {"/var/mobile/tree/a.log", "/var/mobile/taken", EEXIST},
        {"/var/mobile/tree", "/var/mobile/taken", EEXIST},
        {"/var/mobile/tree/link", "/var/mobile/l2", ELOOP},
        {"/var/mobile/tree/pipe", "/var/mobile/p2", EINVAL},
        {"/var/mobile/missing", "/var/mobile/m2", ENOENT},
        {"/var/mobile/tree/a.log", "/var/mobile/no/such/folder/x", ENOENT},
    };
    for (const auto &c : cases)
        EXPECT_EQ(copier_->copy(c.from, c.to), c.error) << c.from << " -> " << c.to;
    EXPECT_EQ(root().readFile("/var/mobile/taken"), "kept");
    // A refused copy must not leave an empty target behind either.
    for (const char *left : {"/var/mobile/l2", "/var/mobile/p2", "/var/mobile/m2"})
        EXPECT_FALSE(files::exists(left)) << left;
}

TEST_F(CopierTest, AnInjectedFailureLeavesNoPartialTarget) {
    makeTree("/var/mobile/tree");
    // The tree has three regular files, so failing at the second means that one was already copied
    // and there is something to clean up.
    Pakrel::testkit::failWith(ENOSPC, 2);
    EXPECT_EQ(copier_->copy("/var/mobile/tree", "/var/mobile/copy"), ENOSPC);
    auto names = files::listFolder("/var/mobile");
    ASSERT_TRUE(names.ok());
    // Every name in the parent is checked, not just "copy", so a leftover under a temporary name
    // would be caught too.
    for (const auto &name : *names)
        EXPECT_TRUE(name == "tree" || name == "Library" || name == "Documents") << name;
    // The hook fires once; the next copy succeeds.
    EXPECT_EQ(copier_->copy("/var/mobile/tree", "/var/mobile/copy"), 0);

    // Unlike the file failure this one stays on until it is reset.
    Pakrel::testkit::failCreation(true);
    EXPECT_FALSE(Pakrel::Copier::create());
}

} // namespace
