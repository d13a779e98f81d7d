// A batch that SQLite rolls back as a whole (RAISE(ROLLBACK) from a trigger stands in for a full
// disk): the writes that answered YES come back, those that answered NO stay out.
#include "fixture.h"

#include <mutex>
#include <set>

using namespace Tablora;

class TBQRolledBackBatchTest : public TabloraTest {
protected:
    // Batching on, and a trigger that rolls the whole transaction back when it meets a value of
    // `failing_`.
    TBQConnection &openWithTrigger() {
        auto &db = open();
        onQueue([&] {
            db.setAutoRollbackHandler([this](TBQConnection &, TBQStatement *, const platform::Error &) {
                handled_.push_back("rolled back");
            });
            db.setSqliteErrorHandler([this](TBQConnection &, TBQStatement *, const platform::Error &) {
                handled_.push_back("error");
            });
            db.useBatchingWithDelay(2.0, 500);
            ASSERT_TRUE(db.registerFunction("fails", 1, [this](sqlite3_context *c, int, sqlite3_value **v) {
                std::lock_guard lock(mutex_);
                sqlite3_result_int(c, failing_.count(sqlite3_value_int64(v[0])) ? 1 : 0);
            }));
            ASSERT_TRUE(db.execute("CREATE TABLE t (v INTEGER)"));
            ASSERT_TRUE(db.execute("CREATE TEMP TRIGGER roll_back BEFORE INSERT ON t WHEN fails(new.v) "
                                   "BEGIN SELECT RAISE(ROLLBACK, 'rolled back'); END"));
            db.flush();
        });
        return db;
    }
    void setFailing(std::set<int64_t> values) {
        std::lock_guard lock(mutex_);
        failing_ = std::move(values);
    }
    bool insert(TBQConnection &db, int64_t v) {
        bool ok = false;
        onQueue([&] { ok = db.execute("INSERT INTO t VALUES (%lld)", static_cast<long long>(v)); });
        return ok;
    }
    std::mutex mutex_;
    std::set<int64_t> failing_;
    std::vector<std::string> handled_; // on the connection's queue
};

TEST_F(TBQRolledBackBatchTest, TheBatchIsAppliedAgainAndGoesOn) {
    auto &db = openWithTrigger();
    std::vector<std::string> notified;
    for (int v : {1, 2, 3})
        ASSERT_TRUE(insert(db, v));
    onQueue([&] {
        // A savepoint the rollback met is open again afterwards: its release succeeds.
        EXPECT_TRUE(db.performWithFlags(
            PerformInSavepoint,
            [&](TBQConnection &c) {
                EXPECT_TRUE(c.execute("INSERT INTO t VALUES (%d)", 4));
                setFailing({5});
                EXPECT_FALSE(c.execute("INSERT INTO t VALUES (%d)", 5));
                return true;
            },
            [&](TBQConnection *c) { notified.push_back(c ? "flushed" : "closed"); }));
        EXPECT_TRUE(db.isInBatch());
    });
    ASSERT_TRUE(insert(db, 6));
    EXPECT_EQ(committedValues(), std::vector<int64_t>{});
    onQueue([&] { db.flush(); });
    onQueue([] {});
    EXPECT_EQ(committedValues(), (std::vector<int64_t>{1, 2, 3, 4, 6}));
    EXPECT_EQ(notified, std::vector<std::string>{"flushed"});
    EXPECT_EQ(handled_, std::vector<std::string>{"error"}); // for the caller, an error like any other
    EXPECT_EQ(ProcessActivity::openCount(), 0);
}

TEST_F(TBQRolledBackBatchTest, WritesThatCannotBeAppliedAgainWaitAndNothingOvertakesThem) {
    auto &db = openWithTrigger();
    for (int v : {1, 2})
        ASSERT_TRUE(insert(db, v));
    setFailing({1, 3}); // 3 rolls the batch back, and 1 then fails to apply again
    EXPECT_FALSE(insert(db, 3));
    EXPECT_EQ(handled_, std::vector<std::string>{"rolled back"});
    onQueue([&] {
        EXPECT_TRUE(db.isRecoveringLostBatch());
        EXPECT_FALSE(db.isInBatch());
    });
    EXPECT_EQ(ProcessActivity::openCount(), 1); // the waiting writes keep the process alive
    EXPECT_FALSE(insert(db, 4));                // would overtake 1 and 2
    advance(std::chrono::seconds(3));           // the timer's try fails too
    EXPECT_EQ(committedValues(), std::vector<int64_t>{});

    setFailing({});
    EXPECT_TRUE(insert(db, 5)); // on disk before it answers, behind 1 and 2
    EXPECT_EQ(committedValues(), (std::vector<int64_t>{1, 2, 5}));
    onQueue([&] { EXPECT_FALSE(db.isRecoveringLostBatch()); });
    EXPECT_EQ(ProcessActivity::openCount(), 0);

    // Batching as before once they are on disk.
    ASSERT_TRUE(insert(db, 6));
    onQueue([&] { EXPECT_TRUE(db.isInBatch()); });
    advance(std::chrono::seconds(3));
    EXPECT_EQ(committedValues(), (std::vector<int64_t>{1, 2, 5, 6}));
}

TEST_F(TBQRolledBackBatchTest, TheTimerAppliesWaitingWritesOnceTheyFit) {
    auto &db = openWithTrigger();
    ASSERT_TRUE(insert(db, 1));
    setFailing({1, 2});
    EXPECT_FALSE(insert(db, 2));
    setFailing({});
    advance(std::chrono::seconds(3));
    EXPECT_EQ(committedValues(), std::vector<int64_t>{1});
    onQueue([&] { EXPECT_FALSE(db.isRecoveringLostBatch()); });
    EXPECT_EQ(ProcessActivity::openCount(), 0);
}
