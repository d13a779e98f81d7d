#include "fixture.h"

using namespace Tablora;

class TBQMaintenanceTest : public TabloraTest {};

TEST_F(TBQMaintenanceTest, SetupPragmasOnAFileAndInMemory) {
    auto &db = open(false);
    EXPECT_TRUE(db.setupPragmas());
    EXPECT_EQ(db.fetchObjectOfClass<std::string>("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(db.fetchObjectOfClass<int64_t>("PRAGMA wal_autocheckpoint"), 4000);

    auto mem = TBQConnection::make();
    ASSERT_TRUE(mem->openAtURL(":memory:", false, nullptr));
    // SQLite keeps an in-memory database in its own "memory" journal mode when asked for WAL, so
    // the refusal shows only in the mode it reports back.
    EXPECT_FALSE(mem->setupPragmas());
    ASSERT_TRUE(mem->lastError());
    EXPECT_EQ(mem->lastError()->code(), 2);
    EXPECT_EQ(mem->lastError()->localizedDescription(), "cannot set journal_mode to WAL");
    mem->close(nullptr);
}

TEST_F(TBQMaintenanceTest, DestroyEmptiesAndKeepsPageSizeJournalAndVacuumModes) {
    struct Case {
        int pageSize;
        const char *journal;
        const char *vacuum;
        // SQLite's number for the mode named in `vacuum`: 0 is none, 1 full, 2 incremental.
        int vacuumMode;
    } cases[] = {{4096, "wal", "incremental", 2}, {1024, "delete", "none", 0}};
    for (const auto &c : cases) {
        auto db = TBQConnection::make();
        std::string file = dir_ + "/destroy-" + std::to_string(c.pageSize) + ".db";
        ASSERT_TRUE(db->openAtURL(file, false, nullptr));
        // Order matters here: auto_vacuum and page_size must be set before the first table exists,
        // and the page size can no longer change once the database is in WAL mode.
        ASSERT_TRUE(db->executeRaw(std::string("PRAGMA auto_vacuum = ") + c.vacuum));
        ASSERT_TRUE(db->executeRaw("PRAGMA page_size = " + std::to_string(c.pageSize)));
        (void)db->fetchObjectOfClass<std::string>(std::string("PRAGMA journal_mode = ") + c.journal);
        ASSERT_TRUE(db->execute("CREATE TABLE t (v)"));
        // 5000 bytes exceed both page sizes, 4096 and 1024, so the row spills into overflow pages.
        ASSERT_TRUE(db->execute("INSERT INTO t VALUES (randomblob(5000))"));
        platform::Error error;
        ASSERT_TRUE(db->destroyDatabaseWithError(&error)) << error.description();
        // Asked on the same connection, which has to stay usable after the database was emptied
        // under it.
        EXPECT_EQ(db->fetchObjectOfClass<int64_t>("SELECT count(*) FROM sqlite_master"), 0);
        EXPECT_EQ(db->fetchObjectOfClass<int64_t>("PRAGMA page_size"), c.pageSize);
        EXPECT_EQ(db->fetchObjectOfClass<std::string>("PRAGMA journal_mode"), c.journal);
        EXPECT_EQ(db->vacuumMode(), c.vacuumMode);
        db->close(nullptr);
    }
}

TEST_F(TBQMaintenanceTest, BackupCopiesAndAnInterruptedOneLeavesTheDestinationEmpty) {
    auto &db = open(false);
    ASSERT_TRUE(db.execute("CREATE TABLE t (v)"));
    // 200000 bytes of blobs make the source large enough for the second backup to be stopped
    // part-way.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (randomblob(4000))"));
    std::string copy = dir_ + "/copy.db";
    EXPECT_TRUE(db.backupToURL(copy, nullptr));
    auto check = TBQConnection::make();
    ASSERT_TRUE(check->openAtURL(copy, false, nullptr));
    EXPECT_EQ(check->fetchObjectOfClass<int64_t>("SELECT count(*) FROM t"), 50);
    check->close(nullptr);

    std::string stopped = dir_ + "/stopped.db";
    // The callback's return value decides whether the backup goes on: the first call reporting 20
    // or more copied returns false and ends it.
    EXPECT_FALSE(db.backupToURL(stopped, [](int copied, int) { return copied < 20; }));
    ASSERT_TRUE(db.lastError());
    EXPECT_EQ(db.lastError()->code(), 9);
    EXPECT_EQ(db.lastError()->localizedDescription(), "backup was interupted");
    ASSERT_TRUE(check->openAtURL(stopped, false, nullptr));
    // The stopped copy still opens as a database, but no table from the source shows in it.
    EXPECT_EQ(check->fetchObjectOfClass<int64_t>("SELECT count(*) FROM sqlite_master"), 0);
    check->close(nullptr);
}

TEST_F(TBQMaintenanceTest, BackupOfALockedSourceWaitsUpToTheLockWaitLimit) {
    struct Case {
        const char *name;
        int freedAfterSteps; // 0: never
        bool succeeds;
    } cases[] = {{"held past the limit", 0, false}, {"freed within the limit", 15, true}};
    auto &db = open(false);
    ASSERT_TRUE(db.execute("CREATE TABLE t (v)"));
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (randomblob(40000))"));
    // The limit is static, shared by all connections, so the end of the test sets it to ten
    // seconds for whatever runs next.
    TBQConnection::setLockWaitLimit(std::chrono::milliseconds(300));
    setAutoAdvance(true);
    for (const auto &c : cases) {
        sqlite3 *other = nullptr;
        ASSERT_EQ(sqlite3_open(path().c_str(), &other), SQLITE_OK);
        // In rollback-journal mode an exclusive transaction also shuts out readers, so the backup
        // cannot read its source. Under WAL readers would get through and there would be nothing
        // to wait for.
        ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        int steps = 0;
        std::string copy = dir_ + "/copy-" + std::to_string(c.freedAfterSteps) + ".db";
        auto start = monotonic();
        bool ok = db.backupToURL(copy, [&](int, int) {
            // `steps` is already 1 at the first comparison, so 0 never matches and the lock stays.
            // With 15 the fifteenth call commits, which works only because the backup keeps
            // calling back while the source is locked.
            if (++steps == c.freedAfterSteps)
                sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
            return true;
        });
        auto waited = monotonic() - start;
        // In the case that never commits, closing rolls back the open transaction and frees the
        // source for the next round.
        sqlite3_close(other);
        EXPECT_EQ(ok, c.succeeds) << c.name;
        auto check = TBQConnection::make();
        ASSERT_TRUE(check->openAtURL(copy, false, nullptr));
        EXPECT_EQ(check->fetchObjectOfClass<int64_t>("SELECT count(*) FROM sqlite_master"),
                  c.succeeds ? 1 : 0)
            << c.name;
        check->close(nullptr);
        if (c.succeeds)
            continue;
        // The backup gives up no sooner than the 300 ms limit and less than 20 ms after it.
        EXPECT_GE(waited, std::chrono::milliseconds(300)) << c.name;
        EXPECT_LT(waited, std::chrono::milliseconds(320)) << c.name;
        ASSERT_TRUE(db.lastError()) << c.name;
        // SQLite's own code comes through here, unlike the wrapper's code 9 for a backup stopped
        // by its callback.
        EXPECT_EQ(db.lastError()->code(), SQLITE_BUSY) << c.name;
    }
    setAutoAdvance(false);
    TBQConnection::setLockWaitLimit(std::chrono::seconds(10));
}
