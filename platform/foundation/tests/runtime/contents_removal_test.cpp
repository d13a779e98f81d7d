// Removing a folder's contents with callbacks: the folder stays, links go as links, what the confirm
// keeps stays, every removal and failure is reported once, and a folder swapped for a link while the
// removal runs never leads it outside.
#include <foundation/files.h>
#include <foundation/testing.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace platform;
using files::FileType;
using files::RemovalItem;
using files::testkit::FileOperation;

// Runs files::removeContents on a temporary device tree and checks the callbacks, what is left on
// disk and the returned status against each other. The fixture's remove wires the callbacks to a
// Recorded, whose lists keep the order of the calls, so a test can check order as well as content.
// Trouble with a single item arrives in failed while the status stays ok; the status is an error
// when the folder itself is a link or missing. Some tests use the testkit to make one file
// operation fail, or to change the tree just before it runs.
struct Recorded {
    std::vector<RemovalItem> asked;
    std::vector<RemovalItem> removed;
    std::vector<std::pair<std::string, int64_t>> failed;
    std::vector<std::string> removedPaths() const {
        std::vector<std::string> out;
        for (const auto &i : removed)
            out.push_back(i.relative);
        std::sort(out.begin(), out.end());
        return out;
    }
};

class ContentsRemovalTest : public ::testing::Test {
protected:
    // keep is the reverse of confirm: true from keep means the item stays. Without it everything
    // may go, and the test for an empty function comes first because calling one throws.
    Status remove(const std::string &folder, Recorded &r,
                  std::function<bool(const RemovalItem &)> keep = {}) {
        files::RemovalCallbacks callbacks;
        callbacks.confirm = [&r, keep](const RemovalItem &item) {
            r.asked.push_back(item);
            return !keep || !keep(item);
        };
        callbacks.removed = [&r](const RemovalItem &item) { r.removed.push_back(item); };
        callbacks.failed = [&r](const RemovalItem &item, const Error &e) {
            r.failed.emplace_back(item.relative, e.code());
        };
        return files::removeContents(folder, callbacks);
    }
    // lstat looks at the name itself, so a link counts as existing whatever it points to.
    bool exists(std::string_view device) {
        struct stat st {};
        return ::lstat(env_.root().hostPath(device).c_str(), &st) == 0;
    }

    testing_support::DeviceEnvironment env_;
};

TEST_F(ContentsRemovalTest, EverythingBelowGoesContentsFirstAndLinksAsLinks) {
    env_.root().writeFile("/var/mobile/precious", "keep me");
    env_.root().writeFile("/var/log/a.log", "a");
    env_.root().writeFile("/var/log/deep/er/b.log", "b");
    ASSERT_TRUE(files::createSymbolicLink("/var/log/out-file", "/var/mobile/precious").ok());
    ASSERT_TRUE(files::createSymbolicLink("/var/log/out-folder", "/var/mobile").ok());

    Recorded r;
    // The trailing slash must not leak into the reported paths, which the check on
    // "/var/log/deep/er/b.log" below would show as a double slash.
    ASSERT_TRUE(remove("/var/log/", r).ok());
    EXPECT_TRUE(r.failed.empty());
    EXPECT_EQ(r.removedPaths(), (std::vector<std::string>{"a.log", "deep", "deep/er", "deep/er/b.log",
                                                          "out-file", "out-folder"}));
    EXPECT_TRUE(files::listFolder("/var/log")->empty());
    EXPECT_TRUE(exists("/var/log"));
    EXPECT_EQ(env_.root().readFile("/var/mobile/precious"), "keep me");
    // Contents before their folder; a folder asked before its contents.
    auto at = [&](const std::vector<RemovalItem> &list, const std::string &rel) {
        // Gives the index of the path, or the size of the list when the path is not in it.
        return std::find_if(list.begin(), list.end(),
                            [&](const RemovalItem &i) { return i.relative == rel; }) -
               list.begin();
    };
    EXPECT_LT(at(r.removed, "deep/er/b.log"), at(r.removed, "deep/er"));
    EXPECT_LT(at(r.asked, "deep"), at(r.asked, "deep/er/b.log"));
    EXPECT_EQ(r.removed[at(r.removed, "deep/er/b.log")].path, "/var/log/deep/er/b.log");
    EXPECT_EQ(r.removed[at(r.removed, "out-folder")].type, FileType::Link);
}

TEST_F(ContentsRemovalTest, ConfirmKeepsItemsAndAKeptFolderKeepsItsContents) {
    env_.root().writeFile("/var/log/kept.log", "k");
    env_.root().writeFile("/var/log/gone.log", "g");
    env_.root().writeFile("/var/log/kept-folder/inner.log", "i");
    env_.root().writeFile("/var/log/partly/kept.log", "k");
    env_.root().writeFile("/var/log/partly/gone.log", "g");
    Recorded r;
    // The test looks at the whole relative path, so "kept-folder" and "partly/kept.log" match
    // while "partly" does not and is entered.
    ASSERT_TRUE(remove("/var/log", r, [](const RemovalItem &i) {
                    return i.relative.find("kept") != std::string::npos;
                }).ok());
    EXPECT_EQ(r.removedPaths(), (std::vector<std::string>{"gone.log", "partly/gone.log"}));
    EXPECT_TRUE(r.failed.empty()); // "partly" keeps an item: it stays, unreported
    EXPECT_TRUE(exists("/var/log/kept.log"));
    EXPECT_TRUE(exists("/var/log/kept-folder/inner.log"));
    EXPECT_TRUE(exists("/var/log/partly/kept.log"));
    // The inner file's path contains "kept" too, so its survival alone would not show that the
    // folder was left unentered. That it was never asked about does.
    for (const auto &i : r.asked)
        EXPECT_NE(i.relative, "kept-folder/inner.log");
}

TEST_F(ContentsRemovalTest, HardLinksReportTheirCountAtTheirOwnRemoval) {
    env_.root().writeFile("/var/log/one", std::string(5000, 'x'));
    ASSERT_EQ(
        ::link(env_.root().hostPath("/var/log/one").c_str(), env_.root().hostPath("/var/log/two").c_str()),
        0);
    Recorded r;
    ASSERT_TRUE(remove("/var/log", r).ok());
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(r.removed.size(), 2u);
    // The count includes the link being removed: 2 for the first, 1 for the second. Which of the
    // two names goes first is left open, as a folder lists its entries in no fixed order.
    EXPECT_EQ(r.removed[0].linkCount, 2u);
    EXPECT_EQ(r.removed[1].linkCount, 1u); // the last link: its blocks are free now
    // The shared ID is what ties both removals to one file, so a caller adding up freed space can
    // count it once.
    EXPECT_EQ(r.removed[0].fileID, r.removed[1].fileID);
    EXPECT_GE(r.removed[1].allocatedBytes, 5000u);
}

TEST_F(ContentsRemovalTest, AnItemThatCannotGoIsReportedAndTheRestGoes) {
    env_.root().writeFile("/var/log/stuck.log", "s");
    env_.root().writeFile("/var/log/free.log", "f");
    env_.root().writeFile("/var/log/sub/x", "x");
    files::testkit::failOperation(FileOperation::Unlink, "/var/log/stuck.log", EPERM);
    // "sub" cannot be listed, so "x" is never reached: the failure is reported once, for the
    // folder, and the folder stays with its content.
    files::testkit::failOperation(FileOperation::ReadDirectory, "/var/log/sub", EIO);
    Recorded r;
    // Failures of single items do not turn the status into an error.
    ASSERT_TRUE(remove("/var/log", r).ok());
    EXPECT_EQ(r.removedPaths(), (std::vector<std::string>{"free.log"}));
    // Sorted because the order of the failures follows the order in which the folder was read.
    std::sort(r.failed.begin(), r.failed.end());
    EXPECT_EQ(r.failed, (std::vector<std::pair<std::string, int64_t>>{{"stuck.log", EPERM}, {"sub", EIO}}));
    EXPECT_TRUE(exists("/var/log/stuck.log"));
    EXPECT_TRUE(exists("/var/log/sub/x"));
}

TEST_F(ContentsRemovalTest, AFolderSwappedForALinkIsNeverFollowed) {
    env_.root().writeFile("/var/mobile/Documents/precious", "keep me");
    env_.root().writeFile("/var/log/sub/a.log", "a");
    env_.root().writeFile("/var/log/late/b.log", "b");
    env_.root().writeFile("/var/log/late/c.log", "c");
    // Before the removal enters "sub": it becomes a link to the documents.
    files::testkit::beforeOperation(FileOperation::Open, "/var/log/sub", [this] {
        // The real folder moves out of the tree with a.log in it, so the check further down can
        // tell whether its content was touched.
        std::filesystem::rename(env_.root().hostPath("/var/log/sub"),
                                env_.root().hostPath("/var/mobile/moved"));
        std::filesystem::create_directory_symlink("/var/mobile/Documents",
                                                  env_.root().hostPath("/var/log/sub"));
    });
    // While it empties "late": "late" moves away and a link takes its name.
    files::testkit::beforeOperation(FileOperation::Unlink, "/var/log/late/b.log", [this] {
        // By now "late" has been opened as a folder. Moving it changes its path but not the open
        // folder, so the removal goes on in the moved one and b.log disappears from there.
        std::filesystem::rename(env_.root().hostPath("/var/log/late"),
                                env_.root().hostPath("/var/mobile/late"));
        std::filesystem::create_directory_symlink("/var/mobile/Documents",
                                                  env_.root().hostPath("/var/log/late"));
    });
    Recorded r;
    ASSERT_TRUE(remove("/var/log", r).ok());
    EXPECT_EQ(env_.root().readFile("/var/mobile/Documents/precious"), "keep me");
    EXPECT_TRUE(exists("/var/mobile/moved/a.log")); // never reached: the link was removed as a link
    // The link took the name before the folder was opened, so it goes like any other link and adds
    // nothing to failed.
    EXPECT_FALSE(exists("/var/log/sub"));
    // "late" was already open: what it held went with it, the link in its place stays, reported.
    EXPECT_FALSE(exists("/var/mobile/late/b.log"));
    EXPECT_TRUE(exists("/var/log/late"));
    // Removing "late" as a folder meets a link and gives ENOTDIR. This is the only failure: the
    // swap of "sub" came early enough to be handled as a link.
    EXPECT_EQ(r.failed, (std::vector<std::pair<std::string, int64_t>>{{"late", ENOTDIR}}));
}

TEST_F(ContentsRemovalTest, AFolderThatIsALinkOrMissingRemovesNothing) {
    env_.root().writeFile("/var/mobile/Documents/precious", "keep me");
    // Here the folder handed to the removal is itself the link, unlike the links inside a folder
    // in the tests above.
    ASSERT_TRUE(files::createSymbolicLink("/var/logs", "/var/mobile/Documents").ok());
    Recorded r;
    auto linked = remove("/var/logs", r);
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error().code(), ENOTDIR);
    // The refusal comes before the first confirm, so no callback has seen an item behind the link.
    EXPECT_TRUE(r.asked.empty());
    EXPECT_EQ(env_.root().readFile("/var/mobile/Documents/precious"), "keep me");
    auto missing = remove("/var/nothing", r);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), ENOENT);
}

} // namespace
