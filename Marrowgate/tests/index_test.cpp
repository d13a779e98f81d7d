/*
 * Checks the index against files in the test's device root: adding, finding and removing
 * documents, cleaning up after moves and deletions, and starting afresh when its own file is
 * deleted, damaged or of a later version. The tests call the index directly and judge the outcome
 * by its answers or, with rows(), through a second SQLite connection once the batch is written.
 * The index opens on the first call that needs it, so a test that wants the database or its
 * connection beforehand calls open().
 */
#include "fixture.h"

#include <filesystem>

TEST_F(IndexTest, AddHasRemove) {
    auto doc = document("/var/mobile/Documents/a.pages");
    EXPECT_EQ(index_->path(),
              root().hostPath("/var/mobile/Library/Application Support/Glancer/cloudthumbnails.db"));
    EXPECT_FALSE(index_->hasThumbnailForURL(doc, true));
    EXPECT_TRUE(index_->addThumbnailForURL(doc));
    // Moves time on from the add, so the hit date checked below can only come from the lookup that
    // updates it.
    advance(std::chrono::seconds(5));
    EXPECT_TRUE(index_->hasThumbnailForURL(doc, true));
    EXPECT_TRUE(index_->hasThumbnailForURL(doc, false));
    auto entries = index_->allEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].lastSeenURL().filePath(), "/var/mobile/Documents/a.pages");
    EXPECT_EQ(entries[0].lastHitDate(), now());
    EXPECT_TRUE(index_->removeThumbnailForURL(doc));
    EXPECT_FALSE(index_->hasThumbnailForURL(doc, false));
    // This document exists and so has a key; finding no row to remove still counts as success.
    EXPECT_TRUE(index_->removeThumbnailForURL(document("/var/mobile/never-added")));
    EXPECT_EQ(rows(), 0);
}

TEST_F(IndexTest, NoDocumentKeyAnswersNoWithoutTouchingTheDatabase) {
    URL missing = URL::fileURL("/var/mobile/Documents/missing.pages");
    EXPECT_FALSE(index_->addThumbnailForURL(missing));
    EXPECT_FALSE(index_->hasThumbnailForURL(missing, true));
    EXPECT_FALSE(index_->removeThumbnailForURL(missing));
    // A missing file has no inode number to make a key from, and the calls ended before opening
    // the index.
    EXPECT_FALSE(index_->connection());
}

TEST_F(IndexTest, TwoVolumesSharingADocumentIDStayApart) {
    root().writeFile("/Volumes/A/x", "a");
    root().writeFile("/Volumes/B/x", "b");
    // Volumes are registered by host path, while the documents on them are named by device path.
    platform::volumes::addTestVolume(root().hostPath("/Volumes/A"), platform::UUID::random(), 501);
    platform::volumes::addTestVolume(root().hostPath("/Volumes/B"), platform::UUID::random(), 502);
    auto a = URL::fileURL("/Volumes/A/x"), b = URL::fileURL("/Volumes/B/x");
    ASSERT_TRUE(index_->addThumbnailForURL(a));
    ASSERT_TRUE(index_->addThumbnailForURL(b));
    EXPECT_TRUE(index_->removeThumbnailForURL(a));
    EXPECT_TRUE(index_->hasThumbnailForURL(b, false));
    EXPECT_FALSE(index_->hasThumbnailForURL(a, false));
}

TEST_F(IndexTest, CleanUpFollowsMovesDropsDeletionsAndLeavesUnmounted) {
    auto moved = document("/var/mobile/Documents/moved.pages");
    auto deleted = document("/var/mobile/Documents/deleted.pages");
    auto kept = document("/var/mobile/Documents/kept.pages");
    root().writeFile("/Volumes/Off/y", "y");
    platform::volumes::addTestVolume(root().hostPath("/Volumes/Off"), platform::UUID::random(), 600);
    auto offline = URL::fileURL("/Volumes/Off/y");
    for (const auto &u : {moved, deleted, kept, offline})
        ASSERT_TRUE(index_->addThumbnailForURL(u));
    std::filesystem::rename(root().hostPath("/var/mobile/Documents/moved.pages"),
                            root().hostPath("/var/mobile/Documents/renamed.pages"));
    std::filesystem::remove(root().hostPath("/var/mobile/Documents/deleted.pages"));
    platform::volumes::unmountTestVolume(600);
    index_->cleanUp();
    // Of four rows only the deleted document's goes. A file on an unmounted volume cannot be
    // looked up, which does not prove that it is gone.
    EXPECT_EQ(rows(), 3);
    // A rename keeps the inode, so the row still finds its document and takes the new path, stored
    // with /var resolved to /private/var.
    EXPECT_EQ(rows("WHERE last_seen_path = '/private/var/mobile/Documents/renamed.pages'"), 1);
}

TEST_F(IndexTest, CleanUpReadsWindowsOfFiftyByRowID) {
    ASSERT_TRUE(index_->open());
    auto db = index_->connection();
    db->serialQueue()->sync([&] {
        // Rows are written directly to fix their row IDs at 1 to 120; repeating i over 16 bytes
        // makes each key different.
        for (int i = 1; i <= 120; ++i)
            ASSERT_TRUE(db->execute("INSERT INTO thumbnails VALUES (%d, %@, 0, %@)", i,
                                    platform::Data(16, static_cast<uint8_t>(i)), std::string("/nowhere")));
    });
    std::vector<uint64_t> starts;
    uint64_t start = 0;
    for (;;) {
        starts.push_back(start);
        std::optional<uint64_t> last;
        auto batch = index_->batchOfEntriesStartingAt(start, &last);
        if (batch.empty())
            break;
        ASSERT_TRUE(last);
        // The start is inclusive: without the + 1 the last row would be read again and the loop
        // would not end.
        start = *last + 1;
    }
    // Fifty rows from 0 end at 50, the next fifty at 100 and the last twenty at 120; the read from
    // 121 is empty and ends the loop.
    EXPECT_EQ(starts, (std::vector<uint64_t>{0, 51, 101, 121}));
}

TEST_F(IndexTest, DatabaseDeletedUnderTheAgentIsRecreatedEmpty) {
    auto doc = document("/var/mobile/Documents/a.pages");
    ASSERT_TRUE(index_->addThumbnailForURL(doc));
    // Called for its flush: the row must be in the file before the file goes.
    rows();
    std::filesystem::remove(index_->path());
    // The deletion monitor resets the index on a global queue.
    ASSERT_TRUE(index_->waitForResets(1, std::chrono::seconds(10)));
    EXPECT_FALSE(index_->hasThumbnailForURL(doc, false));
    EXPECT_TRUE(std::filesystem::exists(index_->path()));
}

TEST_F(IndexTest, CorruptOrForeignFilesAreReset) {
    // The second file keeps SQLite's 16-byte signature, 15 characters and a zero byte, so only
    // what follows it is wrong. The zero is added separately because a string made from a literal
    // would end there.
    struct Case {
        const char *name;
        std::string contents;
    } cases[] = {
        {"not a database", std::string(4096, 'x')},
        {"header damaged", "SQLite format 3" + std::string(1, '\0') + std::string(4080, '\xff')},
    };
    for (const auto &c : cases) {
        index_->close();
        index_.reset();
        root().writeFile("/var/mobile/Library/Application Support/Glancer/cloudthumbnails.db", c.contents);
        index_ = GLNThumbnailAdditionIndex::make();
        auto doc = document("/var/mobile/Documents/a.pages");
        EXPECT_TRUE(index_->addThumbnailForURL(doc)) << c.name;
        EXPECT_TRUE(index_->hasThumbnailForURL(doc, false)) << c.name;
    }
}

TEST_F(IndexTest, FutureUserVersionIsReset) {
    // Makes a proper database first, so that only the version is unusual when the add opens it
    // again.
    ASSERT_TRUE(index_->open());
    index_->close();
    sqlite3 *raw = nullptr;
    sqlite3_open(index_->path().c_str(), &raw);
    sqlite3_exec(raw, "PRAGMA user_version = 2", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    auto doc = document("/var/mobile/Documents/a.pages");
    EXPECT_TRUE(index_->addThumbnailForURL(doc));
    EXPECT_EQ(rows(), 1);
}
