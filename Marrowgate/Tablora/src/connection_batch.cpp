// The transaction engine of TBQConnection: the batch (one long transaction committed by delay,
// change count, page-cache pressure or on demand), savepoints inside it, flush notifications and
// the automatic incremental vacuum.
//
// A batch SQLite rolls back. On some errors (a full disk, an I/O error, a trigger's RAISE(ROLLBACK))
// SQLite ends the whole open transaction, not only the failing statement, and it does so even
// inside a savepoint: a savepoint per statement would not save the writes before it. Writes that
// answered YES must not vanish with the batch, so the batch keeps a journal: every statement that
// succeeded in it, with copies of its arguments, and where each open savepoint began, until a commit
// puts them on disk. When SQLite has rolled the batch back, the connection begins a new transaction
// and runs the journal again (savepoints included); the batch then goes on as before (timer, activity
// and flush notifications kept) and only the failing statement answers NO. This is chosen over
// answering only once each write is committed, which costs a commit per write, the very thing the
// batch is there to avoid; the journal costs a copy of each write's arguments.
// When the journal cannot be applied again either, SQLite has lost those writes for now: they wait
// in the journal (the process activity held, the batch timer trying again), and the connection never
// answers YES again for a write that is not on disk: each write applies the journal again, runs and
// commits before it answers, and a write that cannot follow the journal answers NO without running,
// so that nothing overtakes the writes that wait. The first commit that succeeds ends that state.
// Reads meanwhile do not see the waiting writes. Closing the connection drops them, logged.
#include "connection_registry.h"

#include <Tablora/connection.h>
#include <Tablora/error.h>
#include <Tablora/log.h>
#include <Tablora/result_set.h>

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

namespace Tablora {

void TBQConnection::useBatchingWithDelay(double delay, int32_t changeCount) {
    if (!(changeCount > 0 || delay > 0))
        assertionFailed("Invalid parameter not satisfying: count > 0 || delay > 0");
    if (!useQueue_)
        useSerialQueue();
    else
        assertOnQueue("useBatchingWithDelay");
    useBatching_ = true;
    batchingPeriod_ = delay;
    batchingChangesLimit_ = changeCount;
}

void TBQConnection::forceBatchStart() {
    if (!checkHandle())
        return;
    if (useBatching_ && !batchStarted_)
        startBatch();
}

void TBQConnection::armBatchTimer() {
    if (batchingPeriod_ <= 0 || !serialQueue_)
        return;
    stopBatchTimer();
    auto ms = std::chrono::milliseconds(static_cast<int64_t>(batchingPeriod_ * 1000.0));
    batchingTimer_ = platform::TimerSource::make(serialQueue_);
    batchingTimer_->setTimer(ms, platform::kForever, ms / 10);
    std::weak_ptr<TBQConnection> weak = weak_from_this();
    batchingTimer_->setEventHandler([weak] {
        auto self = weak.lock();
        if (!self || !(self->batchStarted_ || self->batchLost_))
            return;
        TBQ_LOG(kLogDebug, "Flushing database batch for timer on " + self->description());
        self->flush();
    });
    batchingTimer_->resume();
}

void TBQConnection::stopBatchTimer() {
    if (batchingTimer_) {
        batchingTimer_->cancel();
        batchingTimer_.reset();
    }
}

void TBQConnection::startBatch() {
    tbqAssert(useBatching_ && !batchStarted_, "_useBatching && !_batchStarted");
    if (!executeMustSucceed("begin transaction"))
        return;
    batchStarted_ = true;
    ProcessActivity::begin();
    TBQ_LOG(kLogDebug, "Starting database batch on " + description());
    batchingChangesCount_ = sqlite3_total_changes64(db_);
    cacheUsedAtBatchStart_ = cacheUsedBytes();
    armBatchTimer();
    if (batchLost_ && !reapplyJournal())
        loseBatch();
}

int64_t TBQConnection::cacheUsedBytes() const {
    int current = 0, highwater = 0;
    if (!db_ || sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_USED, &current, &highwater, 0) != SQLITE_OK)
        return 0;
    return current;
}

// ---- The journal of the batch ----

bool TBQConnection::runJournaled(std::string_view format, std::span<const Arg> args) {
    TBQStatementRef stmt = newStatement(format, args);
    if (!stmt)
        return false;
    stmt->bindArguments(args, false);
    int rc = stepStatement(*stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_OK && rc != SQLITE_ROW)
        lastError_ = errorForDB(db_, stmt->handle());
    stmt->unbindForDB(*this, 0);
    return rc == SQLITE_DONE || rc == SQLITE_OK;
}

// Runs the journal in a transaction of its own (begun here unless one is open), reopening the
// savepoints where they stood; on failure no transaction is left open.
bool TBQConnection::reapplyJournal() {
    replaying_ = true;
    bool ok = sqlite3_get_autocommit(db_) == 0 || runJournaled("begin transaction", {});
    size_t savepoint = 0;
    auto reopenSavepointsUpTo = [&](size_t position) {
        for (; ok && savepoint < savepointMarks_.size() && savepointMarks_[savepoint] <= position;
             ++savepoint)
            ok = runJournaled("savepoint savepoint_" + std::to_string(savepoint), {});
    };
    for (size_t i = 0; ok && i < batchJournal_.size(); ++i) {
        reopenSavepointsUpTo(i);
        ok = ok && runJournaled(batchJournal_[i].format, batchJournal_[i].arguments.args);
    }
    reopenSavepointsUpTo(batchJournal_.size());
    replaying_ = false;
    if (!ok && sqlite3_get_autocommit(db_) == 0)
        sqlite3_exec(db_, "rollback", nullptr, nullptr, nullptr);
    return ok;
}

bool TBQConnection::recoverRolledBackBatch() {
    if (!batchStarted_)
        return false;
    auto error = lastError_;
    if (!batchJournal_.empty() && reapplyJournal()) {
        TBQ_LOG(kLogNotice, "Applied the batch again after SQLite rolled it back on " + description());
        lastError_ = error;
        return true;
    }
    lastError_ = error;
    loseBatch();
    return false;
}

// SQLite's transaction is gone and the journal could not run again: the batch closes, and what it
// promised waits in the journal.
void TBQConnection::loseBatch() {
    stopBatchTimer();
    batchStarted_ = false;
    flushNotifications_.clear();
    batchingChangesCount_ = sqlite3_total_changes64(db_);
    if (batchJournal_.empty() || batchLost_) {
        ProcessActivity::end(); // the batch's own; a lost journal already holds one
    } else {
        batchLost_ = true;
        TBQ_LOG(kLogError, "SQLite rolled back the batch and it could not be applied again; " +
                               std::to_string(batchJournal_.size()) + " writes wait on " + description());
    }
    if (batchLost_)
        armBatchTimer();
}

bool TBQConnection::executeWhileLost(std::string_view format, std::span<const Arg> args) {
    if (!batchStarted_)
        return false; // the journal did not apply: nothing may overtake it
    size_t before = batchJournal_.size();
    bool ok = execute(format, args, false);
    if (savePointLevel_ > 0)
        return ok; // the perform around it commits at its end
    return commitWhileLost(before) && ok;
}

// Commits the re-applied journal with what followed it. When that is refused, whatever followed
// leaves the journal (it answers NO, so it must never reach the disk) and the journal waits again.
bool TBQConnection::commitWhileLost(size_t journalBefore) {
    if (batchLost_ && batchStarted_)
        flush();
    if (!batchLost_)
        return true;
    if (batchStarted_) {
        // The commit failed with the transaction still open (busy): give it all back.
        sqlite3_exec(db_, "rollback", nullptr, nullptr, nullptr);
        truncateJournal(journalBefore);
        loseBatch();
    } else {
        truncateJournal(journalBefore);
    }
    return false;
}

void TBQConnection::truncateJournal(size_t size) {
    if (batchJournal_.size() > size)
        batchJournal_.erase(batchJournal_.begin() + static_cast<std::ptrdiff_t>(size), batchJournal_.end());
}

void TBQConnection::dropLostBatch() {
    if (!batchLost_)
        return;
    TBQ_LOG(kLogError, std::to_string(batchJournal_.size()) +
                           " writes SQLite rolled back are dropped at the close of " + description());
    stopBatchTimer();
    batchJournal_.clear();
    batchLost_ = false;
    ProcessActivity::end();
}

namespace {
// Pages a "PRAGMA cache_size" value stands for: negative values count KiB.
int32_t cachePages(int64_t cacheSize, int64_t pageSize) {
    if (cacheSize >= 0)
        return static_cast<int32_t>(cacheSize);
    if (pageSize <= 0)
        pageSize = 4096;
    return static_cast<int32_t>(-cacheSize * 1024 / pageSize);
}
} // namespace

void TBQConnection::batchStopCheck() {
    tbqAssert(useBatching_ && batchStarted_ && !savePointLevel_ && !skipBatchStop_,
              "_useBatching && _batchStarted && !_savePointLevel && !_skipBatchStop");
    if (cacheSize_ == 0) {
        ++suspendCaching_;
        pageSize_ = fetchObjectOfClass<int64_t>("PRAGMA page_size").value_or(4096);
        auto size = fetchObjectOfClass<int64_t>("PRAGMA cache_size");
        if (size) {
            cacheSize_ = cachePages(*size, pageSize_);
        } else {
            TBQ_LOG(kLogError, "unable to get cache_size, use default 500");
            cacheSize_ = 500;
        }
        --suspendCaching_;
    }
    // Pages the open batch has brought into the cache: a commit does not empty the cache, so its
    // whole size would call for a flush after every execute once it had filled.
    int64_t pagesInUse = pageSize_ > 0 ? (cacheUsedBytes() - cacheUsedAtBatchStart_) / pageSize_ : 0;
    if (pagesInUse >= static_cast<int64_t>(cacheSize_) * 7 / 8) {
        TBQ_LOG(kLogDebug, "Flushing database batch to reduce page cache pressure on " + description());
        flush();
        return;
    }
    if (batchingChangesLimit_ >= 1 &&
        sqlite3_total_changes64(db_) - batchingChangesCount_ >= batchingChangesLimit_) {
        TBQ_LOG(kLogDebug, "Flushing database batch for change count on " + description());
        flush();
    }
}

void TBQConnection::flush() {
    if (serialQueue_ && useQueue_)
        assertOnQueue("flush");
    tbqAssert(savePointLevel_ == 0, "-flush is invalid when in a savepoint");
    if (!checkHandle())
        return;
    if (!batchStarted_ && batchLost_)
        startBatch(); // the writes SQLite rolled back, tried again
    if (!batchStarted_)
        return;
    stopBatchTimer();
    ++skipBatchStop_;
    if (preFlushHook_)
        preFlushHook_(*this);
    // A commit that fails while SQLite keeps the transaction open (busy) keeps the batch, its
    // notifications and its activity, and is tried again after the delay. A commit SQLite rolled
    // back has already ended the batch (and told the auto-rollback handler) inside execute().
    bool committed = execute("commit", {}, false, false);
    if (!committed && sqlite3_get_autocommit(db_) == 0) {
        --skipBatchStop_;
        armBatchTimer();
        return;
    }
    if (batchStarted_) {
        batchStarted_ = false;
        if (!committed)
            flushNotifications_.clear();
        ProcessActivity::end();
    }
    if (committed) {
        batchJournal_.clear();
        if (batchLost_) {
            batchLost_ = false;
            ProcessActivity::end();
            TBQ_LOG(kLogNotice, "The writes SQLite rolled back are on disk again on " + description());
        }
        TBQ_LOG(kLogDebug, "Flushed " + description());
        if (postFlushHook_)
            postFlushHook_(*this);
    }
    if (vacuumTracker_ >= 0)
        vacuumIfNeeded();
    --skipBatchStop_;
    batchingChangesCount_ = sqlite3_total_changes64(db_);
    if (!flushNotifications_.empty())
        fireFlushNotifications();
}

void TBQConnection::fireFlushNotifications() {
    std::vector<FlushNotification> pending;
    pending.swap(flushNotifications_);
    tbqAssert(!batchStarted_ && !savePointLevel_ && useQueue_,
              "!_batchStarted && !_savePointLevel && _useQueue");
    std::weak_ptr<TBQConnection> weak = weak_from_this();
    serialQueue_->async([weak, pending = std::move(pending)] {
        auto self = weak.lock();
        if (self)
            ++self->skipBatchStop_;
        for (const auto &block : pending)
            block(self && self->db_ ? self.get() : nullptr);
        if (self)
            --self->skipBatchStop_;
    });
}

bool TBQConnection::performWithFlags(uint32_t flags, const Action &action, FlushNotification whenFlushed) {
    if (flags & PerformOnSerialQueue) {
        if (!serialQueue_ || !useQueue_)
            assertionFailed("PerformOnSerialQueue asked with no serial Queue in use");
        bool result = false;
        serialQueue_->sync([&] { result = performInternal(flags, action, whenFlushed); });
        return result;
    }
    return performInternal(flags, action, std::move(whenFlushed));
}

void TBQConnection::groupInBatch(const std::function<void(TBQConnection &)> &block) {
    performWithFlags(PerformSuspendBatch, [&](TBQConnection &c) {
        block(c);
        return true;
    });
}

bool TBQConnection::groupInTransaction(const Action &action) {
    return performWithFlags(PerformInSavepoint, action);
}

bool TBQConnection::performInternal(uint32_t flags, const Action &action, FlushNotification whenFlushed) {
    size_t pendingBefore = flushNotifications_.size();
    if (!checkHandle())
        return false;
    assertOnQueue("perform");
    if (flags & PerformFlushBefore)
        flush();
    if (whenFlushed) {
        if (!useQueue_)
            assertionFailed("completion handler passed and no serial Queue in use");
        if (useBatching_)
            flags |= PerformSuspendBatch;
        if (!(flags & (PerformSuspendBatch | PerformInSavepoint)))
            assertionFailed("flush notification makes no sense without batching or savepoints");
    } else if ((flags & PerformSuspendBatch) && !useBatching_) {
        assertionFailed("PerformSuspendBatch makes no sense if batching isn't in use");
    }
    size_t journalBefore = batchJournal_.size();
    if (batchLost_ && savePointLevel_ == 0) {
        if (!batchStarted_)
            startBatch();
        if (!batchStarted_)
            return false; // the writes SQLite rolled back come first
    }
    bool grouping = flags & (PerformSuspendBatch | PerformInSavepoint);
    bool ownActivity = false;
    if (grouping) {
        if (!useBatching_ && savePointLevel_ == 0) {
            ProcessActivity::begin();
            ownActivity = true;
        }
        ++skipBatchStop_;
    }
    if (flags & PerformSuspendCaching)
        ++suspendCaching_;

    bool result;
    if (flags & PerformInSavepoint) {
        int n = savePointLevel_;
        std::string name = "savepoint_" + std::to_string(n);
        if (useBatching_ && !batchStarted_)
            startBatch();
        if ((useBatching_ && !batchStarted_) || !executeMustSucceed("savepoint " + name)) {
            result = false;
        } else {
            savepointMarks_.push_back(batchJournal_.size());
            ++savePointLevel_;
            result = action(*this);
            auto actionError = lastError_;
            if (!result)
                executeMustSucceed("rollback to savepoint " + name);
            --savePointLevel_;
            bool released = executeMustSucceed("release savepoint " + name);
            lastError_ = actionError;
            if (!released)
                result = false;
            // What the savepoint undid, or could not keep, is no longer the batch's.
            if (!result)
                truncateJournal(savepointMarks_.back());
            savepointMarks_.pop_back();
        }
    } else {
        result = action(*this);
    }

    if (result) {
        if (whenFlushed) {
            if (batchStarted_ || savePointLevel_ > 0) {
                flushNotifications_.push_back(whenFlushed);
            } else {
                tbqAssert(flushNotifications_.empty(), "_flushNotifications == nil");
                std::weak_ptr<TBQConnection> weak = weak_from_this();
                serialQueue_->async([weak, whenFlushed] {
                    auto self = weak.lock();
                    if (self)
                        ++self->skipBatchStop_;
                    whenFlushed(self && self->db_ ? self.get() : nullptr);
                    if (self)
                        --self->skipBatchStop_;
                });
            }
        }
        if (!useBatching_ && savePointLevel_ == 0 && vacuumTracker_ >= 0)
            vacuumIfNeeded();
    } else {
        flushNotifications_.resize(std::min(flushNotifications_.size(), pendingBefore));
    }

    if (flags & PerformSuspendCaching)
        --suspendCaching_;
    if (grouping) {
        if (ownActivity && !useBatching_ && savePointLevel_ == 0) {
            ProcessActivity::end();
            if (!flushNotifications_.empty())
                fireFlushNotifications();
        }
        --skipBatchStop_;
    }
    if (useBatching_ && batchStarted_ && skipBatchStop_ == 0 && savePointLevel_ == 0)
        batchStopCheck();
    if (result && batchLost_ && savePointLevel_ == 0)
        result = commitWhileLost(journalBefore);
    if ((flags & PerformFlushAfter) && result)
        flush();
    return result;
}

int TBQConnection::vacuumMode() {
    ++suspendCaching_;
    auto rs = fetch("PRAGMA auto_vacuum");
    int mode = 0;
    if (rs->next()) {
        int type = sqlite3_column_type(rs->stmt(), 0);
        if (type == SQLITE_TEXT) {
            std::string text = rs->stringAtIndex(0).value_or("");
            std::transform(text.begin(), text.end(), text.begin(),
                           [](unsigned char ch) { return std::tolower(ch); });
            mode = text == "incremental" ? 2
                   : text == "full"      ? 1
                   : text == "off"       ? 0
                                         : std::atoi(text.c_str());
        } else if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
            mode = static_cast<int>(rs->longLongAtIndex(0));
        }
    }
    rs->close();
    --suspendCaching_;
    return std::clamp(mode, 0, 2);
}

void TBQConnection::vacuumIfNeeded() {
    tbqAssert(!batchStarted_ && !savePointLevel_ && vacuumTracker_ >= 0,
              "!_batchStarted && !_savePointLevel && _vacuumTracker >= 0");
    if (vacuumTracker_ == 0) {
        TBQ_LOG(kLogDebug, "AutoVacuum: evaluating mode for " + description());
        if (vacuumMode() != 2) {
            TBQ_LOG(kLogDebug, "AutoVacuum: non incremental mode disabled for " + description());
            vacuumTracker_ = -1;
            return;
        }
        TBQ_LOG(kLogDebug, "AutoVacuum: Incremental mode detected for " + description());
    }
    if (vacuumTracker_ >= 2) {
        --vacuumTracker_;
        return;
    }
    vacuumTracker_ = 20;
    ++suspendCaching_;
    auto pageCount = fetchObjectOfClass<int64_t>("PRAGMA page_count");
    if (!pageCount || *pageCount == 0) {
        --suspendCaching_;
        TBQ_LOG(kLogError, "AutoVacuum: unable to get page_count for " + description());
        vacuumTracker_ = -1;
        return;
    }
    auto freePages = fetchObjectOfClass<int64_t>("PRAGMA freelist_count");
    if (!freePages) {
        --suspendCaching_;
        TBQ_LOG(kLogError, "AutoVacuum: unable to get freelist_count for " + description());
        vacuumTracker_ = -1;
        return;
    }
    int64_t pages = incrementalVacuumPages(*pageCount, *freePages);
    if (pages > 0) {
        std::string sql = "PRAGMA incremental_vacuum(" + std::to_string(static_cast<long long>(pages)) + ")";
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
            TBQ_LOG(kLogDebug, "AutoVacuum: freed " + std::to_string(pages) + " pages for " + description());
    }
    --suspendCaching_;
}

int64_t incrementalVacuumPages(int64_t pageCount, int64_t freePages) {
    if (pageCount <= 0)
        return 0;
    int64_t used = pageCount - freePages;
    int64_t load = used * 100 / pageCount;
    TBQ_LOG(kLogDebug, "AutoVacuum: used:" + std::to_string(used) + " free:" + std::to_string(freePages) +
                           " load:" + std::to_string(load) + "%");
    if (load < 85 || freePages >= 512)
        return load < 40 ? freePages - used : freePages * 2 / 10;
    return 0;
}

} // namespace Tablora
