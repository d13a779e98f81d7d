/*
 * Tests a connection without batching: use while closed, execute called with a SELECT, error
 * reporting, waiting on a lock, closing while a result set is open, the user version and the
 * release of cache memory. Apart from the closed-connection test, each opens its database with
 * open(false) and calls it directly, not through onQueue. The lock test uses a raw SQLite handle
 * as the other side, so the contention is real.
 */
#include "fixture.h"

#include <Tablora/error.h>
#include <Tablora/log.h>

#include <dispatch/source.h>
#include <foundation/error.h>

using namespace Tablora;

class TBQConnectionTest : public TabloraTest {};

TEST_F(TBQConnectionTest, ClosedConnectionFailsWithCode21) {
    auto db = TBQConnection::make();
    EXPECT_FALSE(db->execute("SELECT 1"));
    ASSERT_TRUE(db->lastError());
    EXPECT_EQ(db->lastError()->code(), 21);
    EXPECT_EQ(db->lastError()->localizedDescription(), "connection is closed");
    // A failed fetch still returns a result set, so callers look at error() rather than for null,
    // and next() simply gives false.
    auto rs = db->fetch("SELECT 1");
    ASSERT_TRUE(rs->error());
    EXPECT_EQ(rs->error()->code(), 21);
    EXPECT_FALSE(rs->next());
    // With this set, the same call raises instead of returning false.
    db->setCrashIfUsedAfterClose(true);
    EXPECT_THROW(db->execute("SELECT 1"), platform::Exception);
}

TEST_F(TBQConnectionTest, ExecuteOfASelectRaises) {
    auto &db = open(false);
    try {
        db.execute("SELECT 1");
        ADD_FAILURE();
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.reason(), "this isn't an update, you should use -select instead");
    }
    EXPECT_TRUE(db.execute("CREATE TABLE t (v)")); // the statement was released
}

TEST_F(TBQConnectionTest, ErrorsReachTheErrorHandlerWithSqlAndCodes) {
    auto &db = open(false);
    std::vector<std::string> seen;
    db.setSqliteErrorHandler([&](TBQConnection &, TBQStatement *, const platform::Error &e) {
        seen.push_back(sqliteStatement(e).value_or(""));
    });
    ASSERT_TRUE(db.execute("CREATE TABLE t (v UNIQUE)"));
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (%d)", 1));
    EXPECT_FALSE(db.execute("INSERT INTO t VALUES (%d)", 1));
    ASSERT_TRUE(db.lastError());
    // The primary and extended codes are both kept: SQLITE_CONSTRAINT_UNIQUE is 2067, or 19 + 8 *
    // 256, and its low byte 19 is SQLITE_CONSTRAINT.
    EXPECT_TRUE(isSqliteErrorCode(*db.lastError(), SQLITE_CONSTRAINT));
    EXPECT_EQ(extendedSqliteCode(*db.lastError()), SQLITE_CONSTRAINT_UNIQUE);
    // The error carries the translated SQL with its "?", not the value that was bound.
    EXPECT_EQ(seen, std::vector<std::string>{"INSERT INTO t VALUES (?)"});
    EXPECT_FALSE(db.execute("NOT SQL"));
    // This text fails while being prepared, not while being stepped, and must reach the same
    // handler.
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(TBQConnectionTest, ForeignLockIsRetriedInTenMillisecondStepsUntilTheLimit) {
    auto &db = open(false);
    ASSERT_TRUE(db.execute("CREATE TABLE t (v)"));
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    setAutoAdvance(true);
    auto start = monotonic();
    EXPECT_FALSE(db.execute("INSERT INTO t VALUES (%d)", 1));
    auto waited = monotonic() - start;
    EXPECT_GE(waited, std::chrono::seconds(10));
    // The upper bound allows less than two ten-millisecond steps beyond the ten-second limit.
    EXPECT_LT(waited, std::chrono::milliseconds(10020));
    ASSERT_TRUE(db.lastError());
    EXPECT_EQ(db.lastError()->code(), SQLITE_BUSY);
    // Once the other side lets go, the next attempt goes through at once.
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(db.execute("INSERT INTO t VALUES (%d)", 1));
    setAutoAdvance(false);
}

TEST_F(TBQConnectionTest, CloseWithAnOpenResultSetFailsBusyAndLogsTheStatement) {
    std::vector<std::string> logs;
    TBQSetLogHandler([&](int, const char *, const char *, int, const std::string &m) { logs.push_back(m); });
    auto &db = open(false);
    ASSERT_TRUE(db.execute("CREATE TABLE t (v)"));
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1), (2)"));
    // Left on its first row, this set keeps its statement alive, which is what makes close() fail
    // as busy.
    auto rs = db.fetch("SELECT v FROM t");
    ASSERT_TRUE(rs->next());
    platform::Error error;
    EXPECT_FALSE(db.close(&error));
    EXPECT_EQ(error.code(), SQLITE_BUSY);
    EXPECT_NE(std::find_if(logs.begin(), logs.end(),
                           [](const std::string &l) {
                               return l.find("[SELECT v FROM t] isn't finalized") != std::string::npos;
                           }),
              logs.end());
    // The refused close must leave the handle in place, so that the open result set can still be
    // closed properly.
    EXPECT_TRUE(db.dbHandle());
    rs->close();
    rs.reset();
    TBQSetLogHandler(nullptr);
}

TEST_F(TBQConnectionTest, UserVersionIsWrittenIntoTheText) {
    auto &db = open(false);
    EXPECT_EQ(db.userVersion(), 0);
    EXPECT_TRUE(db.setUserVersion(1));
    EXPECT_EQ(db.userVersion(), 1);
}

TEST_F(TBQConnectionTest, MemoryPressureReleasesPageCache) {
    auto &db = open(false);
    ASSERT_TRUE(db.execute("CREATE TABLE t (v)"));
    // 200 rows of 1000 random bytes make about 200,000 bytes, and the count below reads the table,
    // so the page cache has something to give back.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (randomblob(1000))"));
    int before = 0, after = 0, high = 0;
    (void)db.fetchObjectOfClass<int64_t>("SELECT count(*) FROM t");
    sqlite3_db_status(db.dbHandle(), SQLITE_DBSTATUS_CACHE_USED, &before, &high, 0);
    platform::MemoryPressureSource::fire(platform::MemoryPressureSource::Warning);
    // Pending work has to finish before the second measurement, or the cache might be measured
    // before it is released.
    platform::Clock::settle();
    sqlite3_db_status(db.dbHandle(), SQLITE_DBSTATUS_CACHE_USED, &after, &high, 0);
    EXPECT_LT(after, before);
}
