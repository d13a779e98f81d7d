// Copies into the submission folder: unique names, the folder copy's "_01" name, refused items and
// the copier's failures.
#include <PlumoraData/attachment_collector.h>
#include <PlumoraData/testing/environment_test.h>

#include <Pakrel/testing.h>

#include <foundation/files.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using namespace platform;

// Exercises the copier that places attachments in the submission folder, looking at the name each
// copy gets and at the cases that give no URL. A test writes sources under the environment's root,
// copies them to the shared destination and checks the returned path or the files there. Steps
// within a test build on each other: a name counts as taken because an earlier copy took it.
class AttachmentCopyTest : public plr_test::EnvironmentTest {
protected:
    const URL destination_ = URL::fileURL("/var/mobile/Library/Plumora/sub", true);
};

TEST_F(AttachmentCopyTest, FilesKeepTheirNameUntilTakenAndFoldersTakeTheNumberedName) {
    root().writeFile("/var/mobile/ext/a.log", "one");
    auto first = PLRAttachmentCollector::copyPath(URL::fileURL("/var/mobile/ext/a.log"), destination_);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first->filePath(), "/var/mobile/Library/Plumora/sub/a.log");
    // The source is unchanged, but a.log now exists in the destination, so the number goes in
    // before the extension: a_01.log.
    auto second = PLRAttachmentCollector::copyPath(URL::fileURL("/var/mobile/ext/a.log"), destination_);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second->filePath(), "/var/mobile/Library/Plumora/sub/a_01.log");

    root().writeFile("/var/mobile/ext/logs/x.txt", "x");
    auto folder = PLRAttachmentCollector::copyPath(URL::fileURL("/var/mobile/ext/logs", true), destination_);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder->filePath(), "/var/mobile/Library/Plumora/sub/logs_01");
    EXPECT_EQ(root().readFile("/var/mobile/Library/Plumora/sub/logs_01/x.txt"), "x");
    EXPECT_TRUE(files::isFolder("/var/mobile/Library/Plumora/sub/logs")); // the plain name stays, empty

    // Numbering always on: the first screenshot is 01.
    URL shot = URL::fileURL("/var/mobile/Library/Plumora/sub/Screenshot.png");
    // No Screenshot.png exists here; passing true numbers the name even when the plain one is
    // free.
    EXPECT_EQ(*PLRAttachmentCollector::getUniqueDestinationURLforURL(shot, true).filePath(),
              "/var/mobile/Library/Plumora/sub/Screenshot_01.png");
}

TEST_F(AttachmentCopyTest, RefusedAndFailedCopiesGiveNothing) {
    root().writeFile("/var/mobile/ext/a.log", "one");
    EXPECT_FALSE(PLRAttachmentCollector::copyPath(URL::fileURL("/var/mobile/ext/.."), destination_));
    EXPECT_FALSE(PLRAttachmentCollector::copyPath(URL::fileURL("/var/mobile/ext/missing"), destination_));
    // This source is a good one, so the empty result comes from the injected EIO, and no partial
    // a.log may stay behind.
    Pakrel::testkit::failWith(EIO, 1);
    EXPECT_FALSE(PLRAttachmentCollector::copyPath(URL::fileURL("/var/mobile/ext/a.log"), destination_));
    EXPECT_FALSE(files::exists("/var/mobile/Library/Plumora/sub/a.log"));
    Pakrel::testkit::failCreation(true);
    EXPECT_FALSE(PLRAttachmentCollector::copyPath(URL::fileURL("/var/mobile/ext/a.log"), destination_));
}

} // namespace
