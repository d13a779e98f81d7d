// Files on the device: moves and copies that never overwrite, removal and enumeration that follow
// no link, the private folder, and atomic writes that survive a kill.
#include <foundation/files.h>
#include <foundation/folder_lock.h>

#include <testing/temp_device_root.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace platform;
using testing_support::TempDeviceRootFixture;

// Exercises the file operations on a temporary device root, mostly through what they must not do:
// overwrite a target, follow a link, or leave half a file. Tests set up files, folders and links
// by device path, run one operation and then read the contents back to show that bystanders are
// unchanged. Two tests need concurrency: one kills a child process during atomic writes, the other
// has two threads compete for a folder lock.
class FilesTest : public TempDeviceRootFixture {};

// A failed read becomes a marker text, so a comparison fails with a readable message and never
// touches the value of a failed result.
std::string text(const Result<Data> &d) { return d.ok() ? std::string(d->begin(), d->end()) : "<error>"; }

TEST_F(FilesTest, MoveAndCopyNeverOverwrite) {
    ASSERT_TRUE(files::writeAtomically("/var/a", std::string_view("A")).ok());
    ASSERT_TRUE(files::writeAtomically("/var/b", std::string_view("B")).ok());
    ASSERT_TRUE(files::createFolder("/var/folder").ok());
    ASSERT_TRUE(files::createSymbolicLink("/var/dangling", "/var/nowhere").ok());

    // Three ways for a name to be taken. A folder must not be read as "put it inside", and the
    // dangling link counts although a check that follows it would find nothing there.
    for (const char *target : {"/var/b", "/var/folder", "/var/dangling"}) {
        auto moved = files::moveItem("/var/a", target);
        ASSERT_FALSE(moved.ok()) << target;
        EXPECT_EQ(moved.error().code(), EEXIST) << target;
        auto copied = files::copyItem("/var/a", target);
        ASSERT_FALSE(copied.ok()) << target;
        EXPECT_EQ(copied.error().code(), EEXIST) << target;
    }
    // After six refused attempts both files must still hold their first contents.
    EXPECT_EQ(text(files::readFile("/var/a")), "A");
    EXPECT_EQ(text(files::readFile("/var/b")), "B");

    ASSERT_TRUE(files::copyItem("/var/a", "/var/c").ok());
    ASSERT_TRUE(files::moveItem("/var/a", "/var/d").ok());
    EXPECT_FALSE(files::exists("/var/a"));
    EXPECT_EQ(text(files::readFile("/var/c")), "A");
    EXPECT_EQ(text(files::readFile("/var/d")), "A");
}

TEST_F(FilesTest, CopyOfATreeKeepsLinksAsLinks) {
    ASSERT_TRUE(files::createFolder("/var/tree/sub").ok());
    ASSERT_TRUE(files::writeAtomically("/var/tree/sub/f", std::string_view("F")).ok());
    // From "/var/tree" this leads to "/var", which holds the tree itself, so a copy that followed
    // it would descend without end.
    ASSERT_TRUE(files::createSymbolicLink("/var/tree/up", "..").ok());
    ASSERT_TRUE(files::copyItem("/var/tree", "/var/copy").ok());
    EXPECT_EQ(text(files::readFile("/var/copy/sub/f")), "F");
    EXPECT_EQ(files::attributesOfLink("/var/copy/up")->type, files::FileType::Link);
    // The text of the link is copied as it is, so in the copy it points to the copy's own parent.
    EXPECT_EQ(*files::readSymbolicLink("/var/copy/up"), "..");
}

TEST_F(FilesTest, LinkLoopsAreEnumeratedAndRemovedWithoutFollowing) {
    ASSERT_TRUE(files::createFolder("/var/loop/inner").ok());
    ASSERT_TRUE(files::writeAtomically("/var/loop/inner/f", std::string_view("x")).ok());
    // Followed, this would lead from "inner" back to "/var/loop" and then to "inner" again. The
    // next two links name each other and resolve to nothing.
    ASSERT_TRUE(files::createSymbolicLink("/var/loop/inner/self", "..").ok());
    ASSERT_TRUE(files::createSymbolicLink("/var/loop/a", "b").ok());
    ASSERT_TRUE(files::createSymbolicLink("/var/loop/b", "a").ok());
    ASSERT_TRUE(files::createFolder("/var/keep").ok());
    ASSERT_TRUE(files::writeAtomically("/var/keep/precious", std::string_view("p")).ok());
    ASSERT_TRUE(files::createSymbolicLink("/var/loop/elsewhere", "/var/keep").ok());

    auto items = files::enumerate("/var/loop");
    ASSERT_TRUE(items.ok());
    // Folders are listed in no fixed order, so the names are sorted before the comparison. They
    // are relative to the folder, and "elsewhere" appears without "elsewhere/precious", as the
    // link was not entered.
    std::sort(items->begin(), items->end());
    EXPECT_EQ(*items, (std::vector<std::string>{"a", "b", "elsewhere", "inner", "inner/f", "inner/self"}));

    ASSERT_TRUE(files::removeItem("/var/loop").ok());
    EXPECT_FALSE(files::exists("/var/loop"));
    // Removal took the link and not what it leads to.
    EXPECT_EQ(text(files::readFile("/var/keep/precious")), "p");
}

TEST_F(FilesTest, ListingSkipsHiddenNamesOnRequest) {
    ASSERT_TRUE(files::createFolder("/var/list").ok());
    for (const char *n : {"/var/list/.hidden", "/var/list/shown"})
        ASSERT_TRUE(files::writeAtomically(n, std::string_view("")).ok());
    auto all = files::listFolder("/var/list");
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->size(), 2u);
    EXPECT_EQ(*files::listFolder("/var/list", true), std::vector<std::string>{"shown"});
}

TEST_F(FilesTest, PrivateFolderIsOwnerOnlyAndRefusesALink) {
    ASSERT_TRUE(files::createFolder("/var/open", true, 0777).ok());
    // Set again explicitly, because the process umask may strip bits when a folder is made: with
    // 022, 0777 becomes 0755.
    ASSERT_TRUE(files::setPermissions("/var/open", 0777).ok());
    // The folder exists already with wide permissions, so success here means it was tightened to
    // 0700 and not merely accepted.
    ASSERT_TRUE(files::createPrivateFolder("/var/open").ok());
    EXPECT_EQ(files::attributes("/var/open")->permissions, 0700u);

    // Neither "/var/new" nor the folder in it exists yet, so the missing parent is made as well.
    ASSERT_TRUE(files::createPrivateFolder("/var/new/private").ok());
    EXPECT_EQ(files::attributes("/var/new/private")->permissions, 0700u);

    ASSERT_TRUE(files::createSymbolicLink("/var/linked", "/var/open").ok());
    // The target is by now a private folder itself, so the refusal is for the link alone.
    auto linked = files::createPrivateFolder("/var/linked");
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error().code(), ELOOP);

    ASSERT_TRUE(files::writeAtomically("/var/plain", std::string_view("")).ok());
    EXPECT_EQ(files::createPrivateFolder("/var/plain").error().code(), ENOTDIR);
}

TEST_F(FilesTest, AtomicWriteReplacesALinkInsteadOfWritingThroughIt) {
    ASSERT_TRUE(files::writeAtomically("/var/victim", std::string_view("kept")).ok());
    // Writing through the link would change the first target and create the second; the checks
    // after the loop look for exactly these two effects.
    for (const char *target : {"/var/victim", "/var/missing"}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(files::createSymbolicLink("/var/planted", target).ok());
        ASSERT_TRUE(files::writeAtomically("/var/planted", std::string_view("new"), 0600).ok());
        auto planted = files::attributesOfLink("/var/planted");
        ASSERT_TRUE(planted.ok());
        EXPECT_EQ(planted->type, files::FileType::Regular);
        EXPECT_EQ(planted->permissions, 0600u);
        EXPECT_EQ(text(files::readFile("/var/planted")), "new");
        // The name must be free again, or the next round could not make its link.
        ASSERT_TRUE(files::removeItem("/var/planted").ok());
    }
    EXPECT_EQ(text(files::readFile("/var/victim")), "kept");
    EXPECT_FALSE(files::exists("/var/missing"));
}

TEST_F(FilesTest, UniqueNamesReplaceTheTemplateSuffix) {
    auto a = files::makeUniqueFile("/tmp/report.XXXXXX");
    auto b = files::makeUniqueFile("/tmp/report.XXXXXX");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(*a, *b);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(a->rfind("/tmp/report.", 0), 0u);
    EXPECT_TRUE(files::exists(*a));
    EXPECT_EQ(files::makeUniqueFile("/tmp/no-template").error().code(), EINVAL);
    // Five X are too few, just as none at all is; the templates above end in six.
    EXPECT_EQ(files::makeUniqueFile("/tmp/short.XXXXX").error().code(), EINVAL);
}

TEST_F(FilesTest, LongTemplateRunsAreReplacedWhole) {
    const std::string prefix = "/tmp/archive.";
    for (const char *folderOrFile : {"file", "folder"}) {
        std::string tmpl = prefix + folderOrFile + ".XXXXXXXX";
        auto made = std::string_view(folderOrFile) == "file" ? files::makeUniqueFile(tmpl)
                                                             : files::makeUniqueFolder(tmpl);
        ASSERT_TRUE(made.ok()) << folderOrFile;
        // The length and everything before the last 8 characters must stay the same, so only the
        // run of X may differ.
        ASSERT_EQ(made->size(), tmpl.size());
        std::string suffix = made->substr(tmpl.size() - 8);
        EXPECT_EQ(suffix.find("XXXXXXXX"), std::string::npos) << suffix;
        EXPECT_EQ(made->substr(0, tmpl.size() - 8), tmpl.substr(0, tmpl.size() - 8));
        auto attributes = files::attributesOfLink(*made);
        ASSERT_TRUE(attributes.ok());
        // Both are for the owner only; a folder also needs the execute bit to be entered, hence
        // 0700.
        EXPECT_EQ(attributes->permissions, std::string_view(folderOrFile) == "file" ? 0600u : 0700u);
    }
}

TEST_F(FilesTest, ApplicationSupportIsMadeWhenMissing) {
    auto folder = files::applicationSupportFolder();
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(*folder, "/var/mobile/Library/Application Support");
    EXPECT_TRUE(files::isFolder(*folder));
    EXPECT_EQ(files::expandingTilde("~/Logs"), "/var/mobile/Logs");
}

TEST_F(FilesTest, ExtendedAttributesLiveUnderUser) {
    ASSERT_TRUE(files::writeAtomically("/var/x", std::string_view("")).ok());
    auto set = files::setExcludedFromBackup("/var/x", true);
    // The two names may stand for one number or for two, depending on the platform, so both are
    // accepted as "not supported".
    if (!set.ok() && (set.error().code() == ENOTSUP || set.error().code() == EOPNOTSUPP))
        GTEST_SKIP() << "the host file system keeps no user attributes";
    ASSERT_TRUE(set.ok());
    EXPECT_TRUE(files::isExcludedFromBackup("/var/x"));
    // The name comes back bare, without the "user." prefix under which the host keeps it.
    EXPECT_EQ(*files::extendedAttributeNames("/var/x"), std::vector<std::string>{"excluded-from-backup"});
    ASSERT_TRUE(files::setExcludedFromBackup("/var/x", false).ok());
    EXPECT_FALSE(files::isExcludedFromBackup("/var/x"));
    ASSERT_TRUE(files::setExcludedFromBackup("/var/x", false).ok()); // already off is fine
}

TEST_F(FilesTest, AtomicWriteKilledMidwayLeavesOldOrNew) {
    // Each version is 1 MiB of a single letter, so a mixture or a short file is equal to neither.
    const std::string oldContents(1 << 20, 'o');
    const std::string newContents(1 << 20, 'n');
    ASSERT_TRUE(files::writeAtomically("/var/target", std::string_view(oldContents)).ok());

    int ready[2];
    // The pipe lets the child report that its first write is done.
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // The child never leaves this loop and so never returns into the test framework. Even
        // rounds write the new contents and odd rounds the old, so the first write already changes
        // the file.
        for (int i = 0;; ++i) {
            (void)files::writeAtomically("/var/target", std::string_view(i % 2 ? oldContents : newContents));
            // Sent once, after the first complete write. The "!" uses the result, which keeps a
            // compiler from warning that it is ignored.
            if (i == 0)
                (void)!::write(ready[1], "r", 1);
        }
    }
    ::close(ready[1]);
    char c;
    // The parent has closed its own write end, so if the child dies early this read returns 0 and
    // the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &c, 1), 1); // the child is now in the middle of its next write
    ::kill(child, SIGKILL);
    // Waiting for the child ensures that it is gone before the file is read; otherwise a last
    // rename could still happen in between.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);

    std::string now = text(files::readFile("/var/target"));
    // On failure only the size is printed, since the contents would be a megabyte of text.
    EXPECT_TRUE(now == oldContents || now == newContents) << "size " << now.size();
}

TEST_F(FilesTest, AFolderLockHasOneHolderAtATime) {
    const std::string folder = root().hostPath("/var");
    std::atomic<bool> released{false};
    std::atomic<bool> secondHeld{false};
    // Declared outside the block so that it is joined after the first lock is released; joining
    // inside would wait forever for a thread that waits for the lock.
    std::thread second;
    {
        files::FolderLock first(folder);
        ASSERT_TRUE(first.locked());
        second = std::thread([&] {
            // The constructor blocks while the other holder has the folder, so the lines after it
            // run only once the lock is free.
            files::FolderLock again(folder);
            secondHeld = true;
            EXPECT_TRUE(released.load()) << "held while the first holder still had it";
        });
        // Gives the second thread time to reach the lock. If it has not got there yet, the check
        // below still passes, so a slow machine cannot cause a false failure.
        for (int i = 0; i < 1000; ++i)
            std::this_thread::yield();
        EXPECT_FALSE(secondHeld.load());
        // Set before the first lock is destroyed at the end of the block. The second thread must
        // therefore see true if the lock kept it out until then.
        released = true;
    }
    second.join();
    EXPECT_TRUE(secondHeld.load());
    // A folder that does not exist gives an object that holds nothing, so callers have to ask
    // locked().
    EXPECT_FALSE(files::FolderLock(root().hostPath("/var/nowhere")).locked());
}

} // namespace
