// Upkeep operations of TBQConnection: recommended pragmas, destroying the contents in place, online
// backup and SQL functions implemented by blocks.
#include "connection_registry.h"

#include <Tablora/connection.h>
#include <Tablora/error.h>
#include <Tablora/log.h>
#include <Tablora/result_set.h>

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

namespace Tablora {

namespace {
std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}
} // namespace

// The order matters: SQLite cannot change the page size once a database is in WAL mode, so
// page_size comes before journal_mode. Page size and switching auto_vacuum on take effect directly
// only while the database is still empty; one that already has tables needs a VACUUM for them.
bool TBQConnection::setupPragmas() {
    if (!checkHandle())
        return false;
    assertOnQueue("setupPragmas");
    ++suspendCaching_;
    bool ok = executeRaw("PRAGMA auto_vacuum = incremental") && executeRaw("PRAGMA page_size = 4096");
    if (ok) {
        auto mode = fetchObjectOfClass<std::string>("PRAGMA journal_mode = WAL");
        if (!mode || lowered(*mode) != "wal") {
            lastError_ = errorWithSqliteCode(SQLITE_INTERNAL, "cannot set journal_mode to WAL");
            ok = false;
        }
    }
    if (ok) {
        // The threshold counts WAL pages: 4000 pages of 4096 bytes let the log reach about 16 MB
        // before an automatic checkpoint.
        auto checkpoint = fetchObjectOfClass<int64_t>("PRAGMA wal_autocheckpoint = 4000");
        if (!checkpoint || *checkpoint != 4000) {
            lastError_ = errorWithSqliteCode(SQLITE_INTERNAL, "cannot set wal_autocheckpoint to 4000");
            ok = false;
        }
    }
    --suspendCaching_;
    return ok;
}

bool TBQConnection::destroyDatabaseWithError(platform::Error *error) {
    if (!checkHandle())
        return false;
    ++suspendCaching_;
    int64_t pageSize = fetchObjectOfClass<int64_t>("PRAGMA page_size").value_or(4096);
    bool wal = lowered(fetchObjectOfClass<std::string>("PRAGMA journal_mode").value_or("")) == "wal";
    // vacuumMode() clamps its answer to 0..2, which keeps the index into kVacuumNames within
    // bounds.
    int vacuum = vacuumMode();
    // The truncation keeps what the flags describe: page size, journal mode and vacuum mode. Stock
    // SQLite resets a database through SQLITE_DBCONFIG_RESET_DATABASE and VACUUM, which cannot change
    // the page size in WAL mode, so WAL is left first and restored last.
    static const char *kVacuumNames[] = {"none", "full", "incremental"};
    std::string script = std::string(wal ? "PRAGMA journal_mode = DELETE;" : "") +
                         "PRAGMA page_size = " + std::to_string(pageSize) +
                         ";PRAGMA auto_vacuum = " + kVacuumNames[vacuum] + ";";
    bool ok = sqlite3_exec(db_, script.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok) {
        // While this flag is set, VACUUM resets the database to empty instead of compacting it. It
        // is cleared before ok is looked at, so a failed VACUUM does not leave it on to wipe the
        // data at a later one.
        sqlite3_db_config(db_, SQLITE_DBCONFIG_RESET_DATABASE, 1, nullptr);
        ok = sqlite3_exec(db_, "VACUUM", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_db_config(db_, SQLITE_DBCONFIG_RESET_DATABASE, 0, nullptr);
    }
    if (ok && wal)
        ok = sqlite3_exec(db_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) == SQLITE_OK;
    --suspendCaching_;
    if (!ok) {
        lastError_ = errorForDB(db_);
        if (error)
            *error = *lastError_;
        return false;
    }
    return true;
}

bool TBQConnection::backupToURL(const std::string &path, const BackupProgress &progress) {
    if (!checkHandle())
        return false;
    auto dest = TBQConnection::make();
    dest->setTraced(traced_);
    if (traced_)
        TBQ_LOG(kLogDebug, "starting backup from " + url_ + " to " + path);
    platform::Error openError;
    if (!dest->openAtURL(path, false, &openError)) {
        lastError_ = openError;
        return false;
    }
    // SQLite refuses to copy from a connection that is itself in a write transaction, so the batch
    // is committed first. flush() asserts that no savepoint is open, hence a backup cannot be
    // started inside one. It runs after the destination opened, so a bad path returns without
    // forcing a commit.
    flush();
    // Stays SQLITE_ERROR when sqlite3_backup_init returns null; the reason is then read from the
    // destination, where SQLite stores it.
    int rc = SQLITE_ERROR;
    sqlite3_backup *backup = sqlite3_backup_init(dest->dbHandle(), "main", db_, "main");
    bool interrupted = false;
    // A source that stays busy or locked is waited out in 10 ms steps, as every lock wait, until
    // the wait limit has passed since the wait began; then the backup fails busy.
    std::optional<platform::MonotonicTime> waitStarted;
    if (backup) {
        for (;;) {
            // Copies up to 10 pages per call; SQLITE_OK means more remain and SQLITE_DONE that the
            // copy is complete.
            rc = sqlite3_backup_step(backup, 10);
            if (progress && rc != SQLITE_DONE) {
                int total = sqlite3_backup_pagecount(backup);
                // Reports pages done and total: with 100 pages and 90 remaining the callback gets
                // (10, 100). It also runs after busy steps, so the same numbers can repeat and a
                // caller can cancel during a lock wait, but not after the final step.
                if (!progress(total - sqlite3_backup_remaining(backup), total)) {
                    interrupted = true;
                    rc = SQLITE_INTERRUPT;
                    break;
                }
            }
            // The mask folds extended codes into their primary one: SQLITE_BUSY_SNAPSHOT, 517,
            // gives 5, which is SQLITE_BUSY.
            if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
                auto now = platform::Clock::monotonic();
                if (!waitStarted)
                    waitStarted = now;
                if (now - *waitStarted >= lockWaitLimit())
                    break;
                platform::Clock::sleepFor(std::chrono::milliseconds(10));
                continue;
            }
            // A step that got through ends the wait, so the limit applies to each stretch of
            // blocking and not to the backup as a whole.
            waitStarted.reset();
            if (rc != SQLITE_OK)
                break;
        }
    }
    if (traced_)
        TBQ_LOG(kLogDebug, "finished backup from " + url_ + " to " + path + ", rc: " + std::to_string(rc));
    // Must come before the destination is used again: finishing releases it from the backup and
    // leaves the backup's error on it, which errorForDB reads below.
    if (backup)
        sqlite3_backup_finish(backup);
    if (rc == SQLITE_DONE) {
        lastError_.reset();
    } else {
        if (interrupted)
            lastError_ = errorWithSqliteCode(SQLITE_INTERRUPT, "backup was interupted");
        else if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
            lastError_ = errorWithSqliteCode(rc & 0xff, sqlite3_errstr(rc));
        else
            lastError_ = errorForDB(dest->dbHandle());
        dest->destroyDatabaseWithError(nullptr);
    }
    dest->close(nullptr);
    return rc == SQLITE_DONE;
}

namespace {
void callFunction(sqlite3_context *context, int argc, sqlite3_value **argv) {
    auto *handler = static_cast<FunctionHandler *>(sqlite3_user_data(context));
    (*handler)(context, argc, argv);
}
void dropFunction(void *p) { delete static_cast<FunctionHandler *>(p); }
} // namespace

bool TBQConnection::registerFunction(const std::string &name, int nArgs, FunctionHandler handler) {
    if (!checkHandle())
        return false;
    assertOnQueue("registerFunction");
    // SQLite owns this copy from the call below on. It runs dropFunction when the function is
    // replaced, when the connection closes and also when registration fails, so the error path
    // must not delete it.
    auto *copy = new FunctionHandler(std::move(handler));
    int rc = sqlite3_create_function_v2(db_, name.c_str(), nArgs, SQLITE_ANY, copy, callFunction, nullptr,
                                        nullptr, dropFunction);
    if (rc != SQLITE_OK) {
        lastError_ = errorForDB(db_);
        if (sqliteErrorHandler_)
            sqliteErrorHandler_(*this, nullptr, *lastError_);
        return false;
    }
    return true;
}

} // namespace Tablora
