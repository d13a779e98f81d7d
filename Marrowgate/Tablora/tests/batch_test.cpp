/*
 * Tests how writes gather in an open batch and what commits them: reaching the change limit, the
 * delay running out, an explicit flush, or a later attempt after a busy commit. Most tests start
 * from openBatching, which sets a delay of 2.0 seconds and a limit of 500, and work on the
 * connection inside onQueue. rowsSeenByAnotherConnection reads through a separate SQLite handle,
 * so it counts only committed rows. Other tests cover savepoints and flush notifications inside a
 * batch, the page counts for incremental vacuuming, and misuse that must raise.
 */
#include "fixture.h"

#include <Tablora/log.h>

#include <foundation/error.h>

using namespace Tablora;

class TBQBatchTest : public TabloraTest {
protected:
    TBQConnection &openBatching() {
        auto &db = open();
        onQueue([&] {
            db.useBatchingWithDelay(2.0, 500);
            ASSERT_TRUE(db.execute("CREATE TABLE t (v INTEGER)"));
            // Commits the new table, so that each test starts without an open batch and the second
            // connection can find the table.
            db.flush();
        });
        return db;
    }
    int64_t rowsSeenByAnotherConnection() {
        sqlite3 *other = nullptr;
        sqlite3_open(path().c_str(), &other);
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(other, "SELECT count(*) FROM t", -1, &s, nullptr);
        // A failed read gives -1, which cannot be mistaken for the 0 of an empty table.
        int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
        sqlite3_finalize(s);
        sqlite3_close(other);
        return n;
    }
};

TEST_F(TBQBatchTest, TheFiveHundredthChangeFlushes) {
    auto &db = openBatching();
    std::vector<std::string> logs;
    TBQSetLogHandler([&](int, const char *, const char *, int, const std::string &m) { logs.push_back(m); });
    onQueue([&] {
        // Values 0 to 498 make 499 changes, one short of the limit. The insert of 499 is the
        // 500th, and the batch must be gone as soon as that call returns.
        for (int i = 0; i < 499; ++i)
            ASSERT_TRUE(db.execute("INSERT INTO t VALUES (%d)", i));
        EXPECT_TRUE(db.isInBatch());
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (%d)", 499));
        EXPECT_FALSE(db.isInBatch());
    });
    // The handler refers to the local logs vector, so it has to be removed before the test
    // returns.
    TBQSetLogHandler(nullptr);
    EXPECT_EQ(rowsSeenByAnotherConnection(), 500);
    EXPECT_NE(
        std::find_if(logs.begin(), logs.end(),
                     [](auto &l) { return l.rfind("Flushing database batch for change count on", 0) == 0; }),
        logs.end());
    EXPECT_EQ(ProcessActivity::openCount(), 0);
}

TEST_F(TBQBatchTest, FewWritesCommitWhenTheDelayRunsOut) {
    auto &db = openBatching();
    onQueue([&] {
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(db.execute("INSERT INTO t VALUES (%d)", i));
    });
    // One process activity is held while the batch is open, and it must be released once the
    // commit is done.
    EXPECT_EQ(ProcessActivity::openCount(), 1);
    // 1.9 seconds is still inside the 2.0 second delay; another 0.3 makes 2.2 and passes it.
    advance(std::chrono::milliseconds(1900));
    EXPECT_EQ(rowsSeenByAnotherConnection(), 0);
    advance(std::chrono::milliseconds(300));
    EXPECT_EQ(rowsSeenByAnotherConnection(), 10);
    onQueue([&] { EXPECT_FALSE(db.isInBatch()); });
    EXPECT_EQ(ProcessActivity::openCount(), 0);
}

TEST_F(TBQBatchTest, FailedSavepointRollsBackButKeepsTheBatch) {
    auto &db = openBatching();
    std::vector<std::string> sql;
    onQueue([&] {
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (%d)", 1));
        // Tracing starts after the first insert, so that neither it nor the opening of the batch
        // appears in the list.
        db.setTraced(true);
        TBQSetLogHandler([&](int, const char *, const char *, int, const std::string &m) {
            if (m.rfind("connection:", 0) == 0)
                sql.push_back(m.substr(m.find("sql:'") + 5));
        });
        bool ok = db.performWithFlags(PerformInSavepoint, [](TBQConnection &c) {
            c.execute("INSERT INTO t VALUES (%d)", 2);
            bool inner = c.performWithFlags(PerformInSavepoint, [](TBQConnection &) { return true; });
            EXPECT_TRUE(inner);
            // A flush would commit work that the open savepoint may still undo, so it must raise
            // here.
            EXPECT_THROW(c.flush(), platform::Exception);
            return false;
        });
        TBQSetLogHandler(nullptr);
        db.setTraced(false);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(db.isInBatch());
        EXPECT_FALSE(db.isInTransaction());
        db.flush();
        // Row 1 was written before the savepoint and survives; row 2 goes with the rollback.
        EXPECT_EQ(db.fetchObjectOfClass<int64_t>("SELECT count(*) FROM t"), 1);
    });
    // In SQLite, rolling back to a savepoint leaves it on the stack, so a release has to follow
    // the rollback.
    std::vector<std::string> expected = {"savepoint savepoint_0'",
                                         "INSERT INTO t VALUES (?)'",
                                         "savepoint savepoint_1'",
                                         "release savepoint savepoint_1'",
                                         "rollback to savepoint savepoint_0'",
                                         "release savepoint savepoint_0'"};
    EXPECT_EQ(sql, expected);
}

TEST_F(TBQBatchTest, FlushNotificationsRunOnlyAfterASuccessfulCommit) {
    auto &db = openBatching();
    std::vector<std::string> events;
    onQueue([&] {
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (%d)", 1));
        db.performWithFlags(
            PerformInSavepoint, [](TBQConnection &c) { return c.execute("INSERT INTO t VALUES (%d)", 2); },
            [&](TBQConnection *c) { events.push_back(c ? "flushed" : "closed"); });
        db.performWithFlags(
            PerformInSavepoint, [](TBQConnection &) { return false; },
            [&](TBQConnection *) { events.push_back("failed action notified"); });
    });
    // The empty block gives callbacks already queued a chance to run, so a notification sent too
    // early would show up in events.
    onQueue([] {});
    EXPECT_TRUE(events.empty());
    onQueue([&] { db.flush(); });
    onQueue([] {});
    EXPECT_EQ(events, std::vector<std::string>{"flushed"});
}

TEST_F(TBQBatchTest, BusyCommitKeepsTheBatchAndItsRows) {
    auto &db = openBatching();
    onQueue([&] { ASSERT_TRUE(db.execute("INSERT INTO t VALUES (%d)", 1)); });
    // A reader holding a shared lock makes the commit busy; the batch stays open and commits later.
    sqlite3 *reader = nullptr;
    sqlite3_open(path().c_str(), &reader);
    // The SELECT is needed: a plain BEGIN takes no lock until the first read.
    sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM t;", nullptr, nullptr, nullptr);
    TBQConnection::setLockWaitLimit(std::chrono::milliseconds(50));
    onQueue([&] {
        db.setLockedHandler([](TBQConnection &, TBQStatement *, const platform::Error &) { return false; });
        db.flush();
        EXPECT_TRUE(db.isInBatch());
    });
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    // Three seconds passes the 2.0 second delay, so the kept batch must commit without another
    // write or flush.
    advance(std::chrono::seconds(3));
    onQueue([&] { EXPECT_FALSE(db.isInBatch()); });
    EXPECT_EQ(rowsSeenByAnotherConnection(), 1);
    // The limit is static and shared by all connections, so the ten seconds are put back for tests
    // that rely on them.
    TBQConnection::setLockWaitLimit(std::chrono::seconds(10));
}

TEST(TBQVacuum, PagesFreedFollowTheLoad) {
    // With 1000 as the first argument, going from 700 to 600 cuts the result from 400 to 120. With
    // 600 as the second, 1000 and 10000 give the same 120.
    EXPECT_EQ(incrementalVacuumPages(1000, 700), 400);
    EXPECT_EQ(incrementalVacuumPages(1000, 600), 120);
    EXPECT_EQ(incrementalVacuumPages(10000, 100), 0);
    EXPECT_EQ(incrementalVacuumPages(10000, 600), 120);
}

TEST_F(TBQBatchTest, AssertionsOnMisuse) {
    auto &db = open();
    EXPECT_THROW(db.execute("SELECT 1"), platform::Exception); // off its queue
    auto plain = TBQConnection::make();
    EXPECT_THROW(plain->useBatchingWithDelay(0, 0), platform::Exception);
    EXPECT_THROW(plain->performWithFlags(PerformOnSerialQueue, [](TBQConnection &) { return true; }),
                 platform::Exception);
}
