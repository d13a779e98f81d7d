// The index on a full disk, a foreign or damaged file, an unreadable clean-up window, and with
// clients, a clean-up and a deletion at once.
#include "fixture.h"

#include <Tablora/result_set.h>
#include <foundation/log.h>

#include <fstream>
#include <strings.h>
#include <thread>

namespace {
// Runs raw SQL on the index's own connection, outside the wrapper (a setting of that connection).
void onIndexConnection(GLNThumbnailAdditionIndex &index,
                       const std::function<void(Tablora::TBQConnection &)> &f) {
    // The index opens only when first needed, so there may be no connection yet; a failed check
    // leaves this helper, not the calling test. Since sync waits, f has finished on the
    // connection's own queue when the helper returns.
    auto db = index.connection();
    ASSERT_TRUE(db);
    db->serialQueue()->sync([&] { f(*db); });
}
} // namespace

TEST_F(IndexTest, AFullDiskNeverLosesAnAddThatAnsweredYes) {
    struct Case {
        const char *name;
        int sparePages;
        bool someFit;
    } cases[] = {{"one page to spare", 1, true}, {"no page to spare", 0, false}};
    // The seed creates the database, so that there is a connection to set the limit on and a page
    // count to set it from.
    ASSERT_TRUE(index_->addThumbnailForURL(document("/var/mobile/Documents/seed.pages")));
    for (const auto &c : cases) {
        rows(); // the seed, and the previous case, on disk
        onIndexConnection(*index_, [&](Tablora::TBQConnection &db) {
            auto pages = db.fetchObjectOfClass<int64_t>("PRAGMA page_count");
            ASSERT_TRUE(pages);
            // The limit counts the whole file: with 5 pages in use, one to spare gives 6 and none
            // gives 5, at which the file cannot grow.
            std::string limit = "PRAGMA max_page_count = " + std::to_string(*pages + c.sparePages);
            ASSERT_EQ(sqlite3_exec(db.dbHandle(), limit.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        });
        std::vector<std::pair<URL, bool>> answers;
        // Each path has at least 50 characters, so 400 of them come to 20,000 bytes or more and
        // outgrow one spare page of 4096. The leading number keeps the two cases' documents apart.
        for (int i = 0; i < 400; ++i) {
            auto doc = document("/var/mobile/Documents/" + std::to_string(c.sparePages) + "-" +
                                std::to_string(i) + "-with-a-longer-name.pages");
            answers.emplace_back(doc, index_->addThumbnailForURL(doc));
        }
        size_t yes = std::count_if(answers.begin(), answers.end(), [](auto &a) { return a.second; });
        EXPECT_EQ(yes > 0, c.someFit) << c.name;
        // Some add must be refused, or the limit was never met and the comparison below would show
        // nothing.
        EXPECT_LT(yes, answers.size()) << c.name;
        onIndexConnection(*index_, [](Tablora::TBQConnection &db) {
            // Lifted before the answers are checked, so that neither the flush below nor the next
            // case, which measures the file afresh, runs under the old limit.
            sqlite3_exec(db.dbHandle(), "PRAGMA max_page_count = 1073741823", nullptr, nullptr, nullptr);
        });
        rows();
        std::vector<std::string> wrong; // YES rows missing, NO rows present
        for (const auto &[doc, answered] : answers)
            if (index_->hasThumbnailForURL(doc, false) != answered)
                wrong.push_back(doc.description());
        EXPECT_EQ(wrong, std::vector<std::string>{}) << c.name;
    }
}

TEST_F(IndexTest, AForeignFileIsMovedAsideAndAFreshIndexMade) {
    struct Case {
        const char *name;
        const char *sql;
    } cases[] = {
        {"its own thumbnails table",
         "CREATE TABLE thumbnails (name TEXT, image BLOB); INSERT INTO thumbnails VALUES ('theirs', x'00')"},
        {"other tables", "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('theirs')"},
    };
    auto &logs = env_.log();
    int n = 0;
    for (const auto &c : cases) {
        // The files set aside stay where they are, so the first case expects the suffix .foreign-1
        // and the second .foreign-2.
        ++n;
        // The index must let go of its file before another database takes the path; the add below
        // opens it again.
        index_->close();
        std::filesystem::remove(index_->path());
        // In the first case nothing has opened the index yet, so its folder may be absent, and
        // sqlite3_open does not create folders.
        std::filesystem::create_directories(std::filesystem::path(index_->path()).parent_path());
        sqlite3 *other = nullptr;
        ASSERT_EQ(sqlite3_open(index_->path().c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, c.sql, nullptr, nullptr, nullptr), SQLITE_OK) << c.name;
        sqlite3_close(other);

        auto doc = document("/var/mobile/Documents/a.pages");
        EXPECT_TRUE(index_->addThumbnailForURL(doc)) << c.name;
        EXPECT_TRUE(index_->hasThumbnailForURL(doc, false)) << c.name;
        // Only this document: the previous case's row was in the file deleted above.
        EXPECT_EQ(rows(), 1) << c.name;

        // Their data is kept as it was, under the next free name.
        std::string aside = index_->path() + ".foreign-" + std::to_string(n);
        ASSERT_TRUE(std::filesystem::exists(aside)) << c.name;
        ASSERT_EQ(sqlite3_open(aside.c_str(), &other), SQLITE_OK);
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(other, "SELECT count(*) FROM sqlite_master", -1, &s, nullptr);
        EXPECT_EQ(sqlite3_step(s), SQLITE_ROW);
        // Each case's SQL creates one table, so a single schema entry means that the index put no
        // table of its own into the file.
        EXPECT_EQ(sqlite3_column_int(s, 0), 1) << c.name;
        sqlite3_finalize(s);
        sqlite3_close(other);
    }
    auto texts = logs.texts();
    auto moved = std::count_if(texts.begin(), texts.end(), [](const std::string &t) {
        return t.find("is not a Glancer cloud thumbnails database") != std::string::npos;
    });
    EXPECT_EQ(moved, 2); // once per file, not per call
}

TEST_F(IndexTest, CorruptionMetWhileOpenResetsTheIndexWithoutADeadlock) {
    auto a = document("/var/mobile/Documents/a.pages");
    ASSERT_TRUE(index_->addThumbnailForURL(a));
    // This also writes the batch out, so the pages damaged below are already in the file.
    ASSERT_EQ(rows(), 1);
    {
        // The table's and its key's pages damaged, and the change counter moved on so that the open
        // connection reads them again instead of trusting its cache.
        std::fstream file(index_->path(), std::ios::in | std::ios::out | std::ios::binary);
        // With 4096-byte pages this covers pages 2 and 3, bytes 4096 to 12287; page 1, with the
        // header and the schema, stays readable.
        file.seekp(4096);
        std::string garbage(2 * 4096, '\xff');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        unsigned char counter[4];
        // SQLite keeps the change counter at byte 24 as four big-endian bytes, so index 3 is the
        // lowest. A last byte of 7 becomes 8; 255 wraps to 0 without a carry, which still differs
        // from the value the connection remembers.
        file.seekg(24);
        file.read(reinterpret_cast<char *>(counter), 4);
        counter[3] = static_cast<unsigned char>(counter[3] + 1);
        // The read moved the position to 28, and a file stream needs a seek between reading and
        // writing anyway.
        file.seekp(24);
        file.write(reinterpret_cast<char *>(counter), 4);
    }
    // The lookup meets the damaged pages and answers no. The reset may still be to come, so it is
    // waited for before the next add.
    EXPECT_FALSE(index_->hasThumbnailForURL(a, false));
    ASSERT_TRUE(index_->waitForResets(1, std::chrono::seconds(10)));
    auto b = document("/var/mobile/Documents/b.pages");
    EXPECT_TRUE(index_->addThumbnailForURL(b));
    EXPECT_TRUE(index_->hasThumbnailForURL(b, false));
    // The row for a went with the damaged file; only b's is in the new one.
    EXPECT_EQ(rows(), 1);
}

namespace {
// SQLite asks this while it compiles a statement. For a function call the name is in the fourth
// parameter, so a statement that uses max(), in any letter case, fails to compile, while
// everything else is allowed.
int denyMax(void *, int action, const char *, const char *name, const char *, const char *) {
    return action == SQLITE_FUNCTION && name && strcasecmp(name, "max") == 0 ? SQLITE_DENY : SQLITE_OK;
}
} // namespace

TEST_F(IndexTest, CleanUpStopsWhenAWindowsLastRowIDCannotBeRead) {
    for (const char *name : {"a", "b", "c"})
        ASSERT_TRUE(index_->addThumbnailForURL(document(std::string("/var/mobile/Documents/") + name)));
    // Document IDs are inode numbers here and a freed inode is soon handed out again: the system log's
    // folder and file are made before `b` goes, so the clean-up's own log line cannot take b's inode
    // and make its row resolve to the log.
    platform::log::toSystemLog(platform::log::Level::Notice, "IndexTest", "before the clean-up");
    platform::log::flushSystemLog();
    std::filesystem::remove(root().hostPath("/var/mobile/Documents/b"));
    ASSERT_EQ(rows(), 3);
    onIndexConnection(
        *index_, [](Tablora::TBQConnection &db) { sqlite3_set_authorizer(db.dbHandle(), denyMax, nullptr); });
    auto &logs = env_.log();
    index_->cleanUp();
    auto texts = logs.texts();
    EXPECT_NE(
        std::find_if(texts.begin(), texts.end(),
                     [](const std::string &t) { return t.find("the clean-up stops") != std::string::npos; }),
        texts.end());
    // b's file is gone but its row is not: the clean-up stopped without dropping it.
    EXPECT_EQ(rows(), 3);
    onIndexConnection(
        *index_, [](Tablora::TBQConnection &db) { sqlite3_set_authorizer(db.dbHandle(), nullptr, nullptr); });
    index_->cleanUp();
    // With max() allowed again the same clean-up drops b's row, so the denial alone had held it
    // back.
    EXPECT_EQ(rows(), 2);
}

TEST_F(IndexTest, ClientsACleanUpAndADeletionAtOnce) {
    constexpr int kClients = 4, kDocuments = 10;
    std::vector<std::vector<URL>> docs(kClients);
    for (int c = 0; c < kClients; ++c)
        for (int d = 0; d < kDocuments; ++d)
            docs[c].push_back(
                document("/var/mobile/Documents/" + std::to_string(c) + "-" + std::to_string(d)));
    // Opened before the threads start, so that the deleting thread has a file to remove.
    ASSERT_TRUE(index_->open());
    std::vector<std::thread> threads;
    // c is copied because the loop goes on changing it while the thread runs; each client works
    // only on its own ten documents.
    for (int c = 0; c < kClients; ++c)
        threads.emplace_back([&, c] {
            for (int round = 0; round < 3; ++round)
                for (const auto &doc : docs[c]) {
                    // The answers are ignored: the file may vanish between two calls, so neither
                    // yes nor no can be expected.
                    index_->addThumbnailForURL(doc);
                    index_->hasThumbnailForURL(doc, true);
                    if (round == 1)
                        index_->removeThumbnailForURL(doc);
                }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 3; ++i)
            index_->cleanUp();
    });
    threads.emplace_back([&] { std::filesystem::remove(index_->path()); });
    for (auto &t : threads)
        t.join();
    // The threads are done but the reset may still be pending, and one that came after the add
    // below could take its row away.
    ASSERT_TRUE(index_->waitForResets(1, std::chrono::seconds(10)));
    auto after = document("/var/mobile/Documents/after");
    EXPECT_TRUE(index_->addThumbnailForURL(after));
    EXPECT_TRUE(index_->hasThumbnailForURL(after, false));
}
