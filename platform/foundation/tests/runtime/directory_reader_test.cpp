// Folders read in bulk and items opened without following: what each entry says about itself, a
// failed status read kept to its entry, folders larger than one read, links and FIFOs never entered.
#include <foundation/device_root.h>
#include <foundation/directory_reader.h>
#include <foundation/testing.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace platform;
using files::DirectoryEntry;
using files::FileType;

// Drives the bulk folder reader against real items made under a temporary device root and compares
// its entries with what the host reports. The helper goes from a device path to a path descriptor,
// from that to a folder descriptor, and then drains the reader into a map, failing on any name
// delivered twice. The tests build on that map for types, link counts and status errors, and use
// the opening calls directly where batches or unfollowed links matter.
class DirectoryReaderTest : public ::testing::Test {
protected:
    // Every entry of the folder, by name.
    std::map<std::string, DirectoryEntry>
    read(const std::string &folder, files::EntryStatus status = files::EntryStatus::AllButFolders) {
        std::map<std::string, DirectoryEntry> out;
        auto pathFd = device::openNoFollow(folder);
        EXPECT_TRUE(pathFd.ok()) << folder;
        if (!pathFd.ok())
            return out;
        // The first descriptor only names the item; this call turns it into one that can be
        // listed. The new descriptor stands alone, so the first can be closed before any entry is
        // read.
        auto fd = files::openFolderAt(*pathFd);
        ::close(*pathFd);
        EXPECT_TRUE(fd.ok()) << folder;
        if (!fd.ok())
            return out;
        files::DirectoryReader reader(*fd, folder, status);
        std::vector<DirectoryEntry> batch;
        // An ok status with an empty batch means the end of the folder. A failed read must leave
        // the loop too, or it would go round on the same error.
        for (;;) {
            Status s = reader.next(batch);
            EXPECT_TRUE(s.ok());
            if (!s.ok() || batch.empty())
                break;
            // The second member from emplace is false when the name is already in the map, so an
            // entry repeated in a later batch is caught here.
            for (auto &e : batch)
                EXPECT_TRUE(out.emplace(e.name, e).second) << "twice: " << e.name;
        }
        return out;
    }
    struct stat statOf(std::string_view device) {
        // Zeroed first, because the result of lstat is not looked at: for a path that is not there
        // the caller compares with zeros. lstat reports a link itself, as the reader does.
        struct stat st {};
        ::lstat(env_.root().hostPath(device).c_str(), &st);
        return st;
    }

    testing_support::DeviceEnvironment env_;
};

TEST_F(DirectoryReaderTest, EachEntryCarriesItsTypeIdentifierLinksAndAllocatedBytes) {
    env_.root().writeFile("/var/d/file", std::string(10000, 'x'));
    // A hard link gives one inode two names, so both entries must show the same identifier and a
    // link count of 2.
    ASSERT_EQ(
        ::link(env_.root().hostPath("/var/d/file").c_str(), env_.root().hostPath("/var/d/twin").c_str()), 0);
    ASSERT_TRUE(files::createSymbolicLink("/var/d/link", "/var/mobile").ok());
    ASSERT_TRUE(files::createFolder("/var/d/sub").ok());
    ASSERT_EQ(::mkfifo(env_.root().hostPath("/var/d/fifo").c_str(), 0644), 0);

    auto entries = read("/var/d");
    ASSERT_EQ(entries.size(), 5u);
    struct stat file = statOf("/var/d/file");
    EXPECT_EQ(entries["file"].type, FileType::Regular);
    EXPECT_EQ(entries["file"].fileID, file.st_ino);
    EXPECT_EQ(entries["file"].linkCount, 2u);
    // st_blocks counts units of 512 bytes whatever the block size of the file system. The 10000
    // bytes need at least 20 units, 10240 bytes, which is why the next check asks for no less than
    // the length.
    EXPECT_EQ(entries["file"].allocatedBytes, static_cast<uint64_t>(file.st_blocks) * 512);
    EXPECT_GE(entries["file"].allocatedBytes, 10000u);
    EXPECT_EQ(entries["twin"].fileID, file.st_ino);
    EXPECT_EQ(entries["link"].type, FileType::Link);
    EXPECT_EQ(entries["link"].linkCount, 1u);
    EXPECT_EQ(entries["sub"].type, FileType::Folder);
    EXPECT_EQ(entries["sub"].fileID, statOf("/var/d/sub").st_ino);
    EXPECT_EQ(entries["sub"].linkCount, 0u); // folders are not asked
    EXPECT_EQ(entries["fifo"].type, FileType::Other);
    for (const auto &[name, e] : entries)
        EXPECT_EQ(e.error, 0) << name;

    // Without status reads the type still arrives, but the link count stays 0 even for a file that
    // has two names.
    auto bare = read("/var/d", files::EntryStatus::None);
    EXPECT_EQ(bare["file"].linkCount, 0u);
    EXPECT_EQ(bare["file"].type, FileType::Regular);
}

TEST_F(DirectoryReaderTest, AFailedStatusReadStaysWithItsEntry) {
    env_.root().writeFile("/var/d/bad", "b");
    env_.root().writeFile("/var/d/good", "g");
    // The failure is tied to one path, so the listing itself goes on: the bad entry is still
    // delivered, with the errno in its own error field.
    files::testkit::failOperation(files::testkit::FileOperation::Stat, "/var/d/bad", EACCES);
    auto entries = read("/var/d");
    EXPECT_EQ(entries["bad"].error, EACCES);
    // A count of 0 is ambiguous alone: a folder has it with error 0, a failed read with error set.
    EXPECT_EQ(entries["bad"].linkCount, 0u);
    EXPECT_EQ(entries["good"].error, 0);
    EXPECT_EQ(entries["good"].linkCount, 1u);
}

TEST_F(DirectoryReaderTest, AFolderLargerThanOneReadComesWholeInSeveralBatches) {
    const std::string longName(200, 'n');
    constexpr int kCount = 600; // about 130 KiB of records: several reads of 32 KiB
    ASSERT_TRUE(files::createFolder("/var/big").ok());
    for (int i = 0; i < kCount; ++i) {
        // The files stay empty, since only the length of the names fills the reads. The name is
        // 200 characters plus at most 3 digits, within the usual limit of 255.
        int fd = ::open(env_.root().hostPath("/var/big/" + longName + std::to_string(i)).c_str(),
                        O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    auto pathFd = device::openNoFollow("/var/big");
    ASSERT_TRUE(pathFd.ok());
    auto fd = files::openFolderAt(*pathFd);
    ::close(*pathFd);
    ASSERT_TRUE(fd.ok());
    files::DirectoryReader reader(*fd, "/var/big");
    std::vector<DirectoryEntry> batch;
    int batches = 0;
    size_t total = 0;
    // A failure ends this loop just as the end does; the total below then falls short and shows
    // it.
    while (reader.next(batch).ok() && !batch.empty()) {
        ++batches;
        total += batch.size();
    }
    EXPECT_EQ(total, static_cast<size_t>(kCount));
    EXPECT_GT(batches, 1);
    // The total alone would hide one entry lost and another repeated; the helper counts distinct
    // names.
    EXPECT_EQ(read("/var/big").size(), static_cast<size_t>(kCount));
}

TEST_F(DirectoryReaderTest, OpenWithoutFollowingTakesLinksAndFifosAsThemselves) {
    ASSERT_TRUE(files::createFolder("/var/real").ok());
    ASSERT_TRUE(files::createSymbolicLink("/var/to-real", "/var/real").ok());
    ASSERT_EQ(::mkfifo(env_.root().hostPath("/var/pipe").c_str(), 0644), 0);

    auto link = device::openNoFollow("/var/to-real");
    ASSERT_TRUE(link.ok());
    struct stat st {};
    ASSERT_EQ(::fstat(*link, &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The link leads to a real folder, yet the call must answer ENOTDIR: the descriptor stands for
    // the link, and listing it must not slip through to the target.
    auto folder = files::openFolderAt(*link);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().code(), ENOTDIR);
    ::close(*link);

    auto pipe = device::openNoFollow("/var/pipe"); // no reader on the other end: would block if read
    ASSERT_TRUE(pipe.ok());
    ASSERT_EQ(::fstat(*pipe, &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ::close(*pipe);

    // A trailing "/" does not make the last link followed; links before it are ("/var" is one).
    auto slashed = device::openNoFollow("/var/to-real/");
    ASSERT_TRUE(slashed.ok());
    ASSERT_EQ(::fstat(*slashed, &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ::close(*slashed);

    // The last argument limits the failure to one open. It is armed without the trailing "/" and
    // must still hit the slashed path, after which the same folder opens normally.
    files::testkit::failOperation(files::testkit::FileOperation::Open, "/var/real", EIO, 1);
    auto failed = device::openNoFollow("/var/real/");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code(), EIO);
    auto again = device::openNoFollow("/var/real");
    ASSERT_TRUE(again.ok());
    ::close(*again);
}

} // namespace
