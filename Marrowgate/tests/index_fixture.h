// The index's test fixture: a temporary device root, virtual time, and the user's index in it.
#pragma once

#include <Marrowgate/thumbnail_addition_index.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/volumes.h>

#include <testing/log_capture.h>
#include <testing/temp_device_root.h>
#include <testing/virtual_clock.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>

using Marrowgate::GLNThumbnailAdditionIndex;
using platform::URL;

class IndexTest : public testing_support::VirtualClockFixture {
protected:
    void SetUp() override {
        VirtualClockFixture::SetUp();
        // Time stands still here, so a lock wait would never end: contention fails at once instead.
        Tablora::TBQConnection::setLockWaitLimit(platform::Duration::zero());
        root_ = std::make_unique<testing_support::TempDeviceRoot>();
        index_ = GLNThumbnailAdditionIndex::make();
        ASSERT_TRUE(index_);
    }
    void TearDown() override {
        // Closed here, on this thread: a queued reset may hold the index a moment longer, and its
        // connection must not outlive the test's file.
        if (index_)
            index_->close();
        index_.reset();
        platform::volumes::clearTestVolumes();
        root_.reset();
        Tablora::TBQConnection::setLockWaitLimit(std::chrono::seconds(10));
        VirtualClockFixture::TearDown();
    }
    URL document(const std::string &devicePath, const std::string &contents = "doc") {
        root_->writeFile(devicePath, contents);
        return URL::fileURL(devicePath);
    }
    // Rows as another connection sees them after the batch is on disk.
    int64_t rows(const std::string &where = "") {
        if (auto db = index_->connection())
            db->serialQueue()->sync([&] { db->flush(); });
        sqlite3 *raw = nullptr;
        sqlite3_open(index_->path().c_str(), &raw);
        sqlite3_stmt *s = nullptr;
        std::string sql = "SELECT count(*) FROM thumbnails " + where;
        sqlite3_prepare_v2(raw, sql.c_str(), -1, &s, nullptr);
        int64_t n = s && sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
        sqlite3_finalize(s);
        sqlite3_close(raw);
        return n;
    }
    std::unique_ptr<testing_support::TempDeviceRoot> root_;
    std::shared_ptr<GLNThumbnailAdditionIndex> index_;
};
