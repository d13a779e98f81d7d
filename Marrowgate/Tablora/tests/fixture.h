// Shared fixture of the wrapper's tests: a fresh device root per test holding the database, virtual
// time, and a connection on its serial queue (the way the index uses it).
#pragma once

#include <Tablora/connection.h>
#include <Tablora/result_set.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

class TabloraTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (db_) {
            db_->serialQueue() ? db_->serialQueue()->sync([&] { db_->close(nullptr); })
                               : (void)db_->close(nullptr);
            db_.reset();
        }
    }
    static void advance(platform::Duration d) { platform::Clock::advance(d); }
    static void setAutoAdvance(bool on) { platform::Clock::setAutoAdvance(on); }
    static platform::MonotonicTime monotonic() { return platform::Clock::monotonic(); }
    // Opens path() with the serial queue in use; work runs through onQueue().
    Tablora::TBQConnection &open(bool serial = true) {
        db_ = Tablora::TBQConnection::make();
        if (serial)
            db_->useSerialQueue();
        bool ok = false;
        onQueue([&] { ok = db_->openAtURL(path_, false, nullptr); });
        EXPECT_TRUE(ok);
        return *db_;
    }
    template <typename F> void onQueue(F &&f) {
        if (db_ && db_->serialQueue())
            db_->serialQueue()->sync(std::forward<F>(f));
        else
            f();
    }
    const std::string &path() const { return path_; }
    // The integers of a one-column query as another connection reads them from the file.
    std::vector<int64_t> committedValues(const char *sql = "SELECT v FROM t ORDER BY v") const {
        std::vector<int64_t> out;
        sqlite3 *other = nullptr;
        sqlite3_open(path_.c_str(), &other);
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(other, sql, -1, &s, nullptr);
        while (s && sqlite3_step(s) == SQLITE_ROW)
            out.push_back(sqlite3_column_int64(s, 0));
        sqlite3_finalize(s);
        sqlite3_close(other);
        return out;
    }

    testing_support::DeviceEnvironment env_;
    Tablora::TBQConnectionRef db_;
    // The database's folder (a host path) and file.
    std::string dir_ = env_.root().path();
    std::string path_ = dir_ + "/test.db";
};
