// Shared fixture of the wrapper's tests: a fresh folder per test, virtual time, and a connection on
// its serial queue (the way the index uses it).
#pragma once

#include <Tablora/connection.h>
#include <Tablora/result_set.h>

#include <testing/virtual_clock.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>

class TabloraTest : public testing_support::VirtualClockFixture {
protected:
    void SetUp() override {
        VirtualClockFixture::SetUp();
        char templ[] = "/tmp/tablora-XXXXXX";
        dir_ = mkdtemp(templ);
        path_ = dir_ + "/test.db";
    }
    void TearDown() override {
        if (db_) {
            db_->serialQueue() ? db_->serialQueue()->sync([&] { db_->close(nullptr); })
                               : (void)db_->close(nullptr);
            db_.reset();
        }
        std::filesystem::remove_all(dir_);
        VirtualClockFixture::TearDown();
    }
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

    Tablora::TBQConnectionRef db_;
    std::string dir_;
    std::string path_;
};
