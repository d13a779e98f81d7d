// TBQConnection: opening, closing, the statement cache, execution and fetching, tracing.
#include "connection_registry.h"

#include <Tablora/connection.h>
#include <Tablora/error.h>
#include <Tablora/log.h>
#include <Tablora/result_set.h>

#include <foundation/error.h>

#include <sqlite3.h>

#include <atomic>

namespace Tablora {

namespace {

// Process-wide limit shared by all connections, held as a nanosecond count so it can be atomic;
// the default is 10,000,000,000.
std::atomic<int64_t> gLockWaitLimitNs{std::chrono::nanoseconds(std::chrono::seconds(10)).count()};

std::mutex gActivityLock;
std::function<void()> gActivityBegin;
std::function<void()> gActivityEnd;
std::atomic<int> gActivityCount{0};

// `context` is the raw connection pointer given by installTrace. The log handler is checked first
// so that no message is built when nobody would receive it.
int traceCallback(unsigned type, void *context, void *p, void *) {
    if (type == SQLITE_TRACE_STMT && TBQHasLogHandler()) {
        auto *c = static_cast<TBQConnection *>(context);
        // The unexpanded text: bound values (paths among them) stay out of the log.
        const char *sql = sqlite3_sql(static_cast<sqlite3_stmt *>(p));
        TBQ_LOG(kLogDebug, "connection:" + c->description() + " sql:'" + (sql ? sql : "") + "'");
    }
    return 0;
}

} // namespace

// ---- Process activity ----

void ProcessActivity::setHooks(std::function<void()> begin, std::function<void()> end) {
    std::lock_guard lock(gActivityLock);
    gActivityBegin = std::move(begin);
    gActivityEnd = std::move(end);
}

// The count goes up before the hook runs, so a hook that reads openCount already sees this
// activity. The hook is copied under the lock and called after it is released, so it may call
// setHooks or begin without deadlocking.
void ProcessActivity::begin() {
    ++gActivityCount;
    std::function<void()> hook;
    {
        std::lock_guard lock(gActivityLock);
        hook = gActivityBegin;
    }
    if (hook)
        hook();
}

// Mirrors begin: the count drops first, then the copied hook runs unlocked. Each call must pair
// with one begin, as nothing stops the count from going below zero.
void ProcessActivity::end() {
    --gActivityCount;
    std::function<void()> hook;
    {
        std::lock_guard lock(gActivityLock);
        hook = gActivityEnd;
    }
    if (hook)
        hook();
}

int ProcessActivity::openCount() { return gActivityCount.load(); }

// ---- Life ----

TBQConnectionRef TBQConnection::make() {
    registry::setUpClass();
    return TBQConnectionRef(new TBQConnection());
}

TBQConnection::TBQConnection() {
    // Default policy for locks: sleep 10 ms and ask for another try until the limit has passed
    // since the first refusal. With the default 10 seconds that is at most about 1000 tries; with
    // a limit of 0 the first call already gives up, since 0 >= 0.
    lockedHandler_ = [](TBQConnection &c, TBQStatement *stmt, const platform::Error &error) {
        if (TBQHasLogHandler()) {
            std::string text = "locked handler called " + c.description() + "; " + error.description();
            if (stmt)
                text += " (for statement " + stmt->description() + ")";
            text += registry::listing();
            TBQ_LOG(kLogDebug, text);
        }
        auto now = platform::Clock::monotonic();
        // Only the first refusal sets the start. stepStatement and newStatement clear it when
        // their wait is over, so each prepare and each step gets the full limit.
        if (!c.lockWaitStarted_)
            c.lockWaitStarted_ = now;
        if (now - *c.lockWaitStarted_ >= lockWaitLimit())
            return false;
        platform::Clock::sleepFor(std::chrono::milliseconds(10));
        return true;
    };
    // By default an unrecoverable failure raises, so control does not return to execute. A
    // replacement handler that returns lets execute report false instead.
    autoRollbackHandler_ = [](TBQConnection &, TBQStatement *stmt, const platform::Error &error) {
        platform::raise(platform::kInternalInconsistencyException,
                        "Sqlite rollbacked transaction [" +
                            (stmt ? stmt->description() : std::string("(null)")) +
                            "] because of unrecoverable error [" + error.description() + "], aborting.");
    };
    registry::add(this);
}

TBQConnection::~TBQConnection() {
    registry::remove(this);
    if (cleanupSource_)
        cleanupSource_->cancel();
    // Cached statements and those on the cleanup list are dropped before the handle is closed. The
    // cleanup source is already cancelled, so the list has to be drained here by hand.
    cache_.clear();
    lru_.clear();
    drainCleanup();
    if (batchingTimer_) {
        batchingTimer_->cancel();
        batchingTimer_.reset();
    }
    if (db_) {
        // Unlike sqlite3_close, the v2 call does not fail when a statement is still unfinalized;
        // SQLite delays the real close until the last one is gone.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    if (batchStarted_)
        ProcessActivity::end();
    if (batchLost_)
        ProcessActivity::end();
}

void TBQConnection::setLockWaitLimit(platform::Duration limit) { gLockWaitLimitNs = limit.count(); }
platform::Duration TBQConnection::lockWaitLimit() { return platform::Duration(gLockWaitLimitNs.load()); }

// ---- Checks ----

bool TBQConnection::checkHandle() {
    if (db_)
        return true;
    tbqAssert(!crashIfUsedAfterClose_, "Connection has been used after close (or before open)");
    lastError_ = errorWithSqliteCode(SQLITE_MISUSE, "connection is closed");
    return false;
}

// Checks nothing until useSerialQueue has been called; before that the connection may be used from
// outside a queue.
void TBQConnection::assertOnQueue(const char *operation) const {
    if (useQueue_ && serialQueue_ && !serialQueue_->isCurrent())
        assertionFailed(std::string(operation) + " must run on the connection's serial queue");
}

// Without a handler the answer is to stop waiting, so a lock becomes an ordinary error at once.
void TBQConnection::callLockedHandler(TBQStatement *stmt, bool &keepWaiting) {
    keepWaiting = lockedHandler_ ? lockedHandler_(*this, stmt, errorForDB(db_)) : false;
}

// ---- Opening and closing ----

bool TBQConnection::openAtURL(const std::string &path, int flags, platform::Error *error) {
    tbqAssert(db_ == nullptr, "-openAtURL called twice");
    url_ = path;
    sqlite3 *handle = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. Its error must be read
        // before that handle is closed, and the result code alone is used when there is none.
        platform::Error e = handle ? errorForDB(handle) : platform::Error(kSqliteErrorDomain, rc);
        if (handle)
            sqlite3_close_v2(handle);
        if (error)
            *error = e;
        resetState();
        return false;
    }
    db_ = handle;
    // Result codes now carry detail in the upper bits, which is why other code masks with 0xff:
    // 517 (SQLITE_BUSY_SNAPSHOT) & 0xff is 5, SQLITE_BUSY.
    sqlite3_extended_result_codes(db_, 1);
    // setTraced before opening can only remember the wish, as there is no handle to install on; it
    // is carried out here.
    if (traced_) {
        TBQ_LOG(kLogDebug, "opened " + url_);
        installTrace(true);
    }
    clearStatementCache();
    return true;
}

bool TBQConnection::openAtURL(const std::string &path, bool sharedCache, platform::Error *error) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                (sharedCache ? SQLITE_OPEN_SHAREDCACHE : SQLITE_OPEN_PRIVATECACHE);
    return openAtURL(path, flags, error);
}

bool TBQConnection::close(platform::Error *error) {
    // Flushing needs the open handle, and the cached statements must be finalized before
    // sqlite3_close, which refuses with SQLITE_BUSY while any remain.
    if (db_)
        flush();
    dropLostBatch();
    clearStatementCache();
    if (!db_) {
        resetState();
        return true;
    }
    int rc = sqlite3_close(db_);
    if (rc == SQLITE_OK) {
        if (traced_)
            TBQ_LOG(kLogDebug, "closed " + url_);
        // The handle is cleared before resetState, which asserts that it is null. The log line
        // above comes earlier still because the reset empties `url_`.
        db_ = nullptr;
        resetState();
        return true;
    }
    platform::Error e = errorForDB(db_);
    TBQ_LOG(kLogError, "sqlite3_close(" + url_ + ") failed: " + e.description());
    if ((rc & 0xff) == SQLITE_BUSY) {
        // Names every statement that still blocks the close. The handle stays open after this
        // failure, so close can be called again once they are released.
        for (sqlite3_stmt *s = sqlite3_next_stmt(db_, nullptr); s; s = sqlite3_next_stmt(db_, s))
            TBQ_LOG(kLogError, "sqlite3_close(" + url_ + ") fails: [" + sqlite3_sql(s) + "] isn't finalized");
    }
    lastError_ = e;
    if (error)
        *error = e;
    return false;
}

// Returns the connection to its state before opening. Queue use and tracing are switched off too
// and must be requested again after a reopen, while the queue object, `hasCache_` and
// `cacheLimit_` are kept.
void TBQConnection::resetState() {
    clearStatementCache();
    useBatching_ = false;
    batchingPeriod_ = 0;
    batchingChangesLimit_ = 0;
    batchingChangesCount_ = 0;
    cacheSize_ = 0;
    useQueue_ = false;
    lastError_.reset();
    traced_ = false;
    url_.clear();
    // The remaining state must already have been wound down by the caller; a leftover savepoint,
    // timer or batch journal trips the assertion instead of leaking into the next database.
    tbqAssert(!db_ && suspendCaching_ == 0 && !batchingTimer_ && flushNotifications_.empty() &&
                  savePointLevel_ == 0 && skipBatchStop_ == 0 && !batchStarted_ && !batchLost_ &&
                  batchJournal_.empty(),
              "connection state left behind at reset");
}

void TBQConnection::installTrace(bool on) {
    if (!db_)
        return;
    if (on)
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, traceCallback, this);
    else
        sqlite3_trace_v2(db_, 0, nullptr, nullptr);
}

void TBQConnection::setTraced(bool traced) {
    assertOnQueue("setTraced");
    installTrace(traced);
    traced_ = traced;
}

// ---- Serial queue and statement cache ----

void TBQConnection::useSerialQueue() {
    // Queue and cleanup source are created once and reused after a reopen, when only `useQueue_`
    // needs setting again.
    if (!serialQueue_) {
        std::string name = "com.corvane.sqlite." + label_;
        hasCache_ = true;
        serialQueue_ = platform::Queue::serial(name);
        cleanupSource_ = platform::DataSource::make(platform::DataSource::Kind::Add, serialQueue_);
        // The connection owns the source, so a strong capture in its handler would form a cycle
        // and the connection would never be destroyed.
        std::weak_ptr<TBQConnection> weak = weak_from_this();
        cleanupSource_->setEventHandler([weak] {
            if (auto self = weak.lock())
                self->drainCleanup();
        });
        cleanupSource_->resume();
    }
    useQueue_ = true;
}

void TBQConnection::setStatementCacheMaxCount(size_t count) {
    hasCache_ = true;
    cacheLimit_ = count;
    // Evicts from the front of `lru_`, the least recently used end. With a limit of 2 and A, B, C
    // cached in that order, A goes. If A was looked up before C arrived, B goes instead.
    while (cache_.size() > cacheLimit_ && !lru_.empty()) {
        // The key is copied because pop_front destroys the string it came from, and the map lookup
        // still needs it.
        auto key = lru_.front();
        lru_.pop_front();
        auto it = cache_.find(key);
        if (it != cache_.end()) {
            auto stmt = it->second.first;
            cache_.erase(it);
            releaseStatement(std::move(stmt));
        }
    }
}

TBQStatementRef TBQConnection::cachedStatement(const std::string &key) {
    auto it = cache_.find(key);
    if (it == cache_.end())
        return nullptr;
    // Moves the key to the most recently used end. splice relinks the node, so the iterator stored
    // in the cache entry stays valid.
    lru_.splice(lru_.end(), lru_, it->second.second);
    return it->second.first;
}

// Expects a key that is not cached yet: newStatement calls it only after a failed lookup. A second
// insert would leave an extra key in `lru_`. With a limit of 0 the entry is evicted again at once,
// but the caller still holds its own reference.
void TBQConnection::cacheStatement(const std::string &key, TBQStatementRef statement) {
    lru_.push_back(key);
    cache_[key] = {std::move(statement), std::prev(lru_.end())};
    setStatementCacheMaxCount(cacheLimit_);
}

// Does not free the statement but parks it for drainCleanup, so that the cache's reference is
// dropped on the serial queue. A result set still holding the statement keeps it alive past that.
void TBQConnection::releaseStatement(TBQStatementRef statement) {
    if (traced_ || statement->isTraced())
        TBQ_LOG(kLogDebug, "uncaching: " + statement->description());
    {
        std::lock_guard lock(cleanupLock_);
        cleanupList_.push_back(std::move(statement));
    }
    if (cleanupSource_)
        cleanupSource_->merge(1);
}

void TBQConnection::drainCleanup() {
    std::vector<TBQStatementRef> doomed;
    {
        std::lock_guard lock(cleanupLock_);
        // Takes the whole list at once, so one run serves any number of releases, and the
        // statements are destroyed after the lock is given up.
        doomed.swap(cleanupList_);
    }
    doomed.clear(); // frees them here, on the serial queue (or at destruction)
}

// The drain runs in this call and does not wait for the cleanup source, because close needs the
// statements gone before it goes on.
void TBQConnection::clearStatementCache() {
    if (serialQueue_) {
        for (auto &[key, entry] : cache_)
            releaseStatement(entry.first);
        cache_.clear();
        lru_.clear();
    }
    drainCleanup();
}

// ---- Statements ----

TBQStatementRef TBQConnection::newStatement(std::string_view format, std::span<const Arg> args) {
    if (!checkHandle())
        return nullptr;
    assertOnQueue("statement");
    bool useCache = suspendCaching_ == 0 && useQueue_ && hasCache_;
    std::string formatKey;
    bool mayInject = false;
    TBQStatementRef stmt;
    if (useCache) {
        // The key is the format, a NUL, then one byte per argument kind. The same format called
        // with an Int32 and later with a CString therefore gets two entries, since their
        // translations differ.
        formatKey.assign(format);
        formatKey.push_back('\0');
        for (const auto &a : args) {
            formatKey.push_back(static_cast<char>(a.kind));
            mayInject |= a.kind == Arg::Kind::Injection;
        }
        // The order of the conditions matters: the lookup assigns `stmt` before `traced_` is
        // tested, so a hit counts even when nothing is logged. Formats with injections are skipped
        // because this key does not contain the injected SQL.
        if (!mayInject && (stmt = cachedStatement(formatKey)) && traced_)
            TBQ_LOG(kLogDebug, "found cached statement without injections\nsql:  " + std::string(format) +
                                   "\nstmt: " + stmt->description());
    }
    if (!stmt) {
        Translation t = translate(format, args);
        if (traced_)
            TBQ_LOG(kLogDebug, std::string("translated statement with") + (t.hasInjections ? "" : "out") +
                                   " injections\nsql:   " + std::string(format) + "\ntrans: " + t.sql);
        // An injected fragment changes the SQL text, so these statements can only be looked up
        // after translation, by the translated text and codes.
        std::string injectedKey = t.hasInjections ? t.key() : std::string();
        if (useCache && t.hasInjections && (stmt = cachedStatement(injectedKey)) && traced_)
            TBQ_LOG(kLogDebug, "found cached statement with injections\nsql:  " + std::string(format) +
                                   "\nstmt: " + stmt->description());
        if (!stmt) {
            // Read before `t` is moved into prepare.
            bool injected = t.hasInjections;
            stmt = TBQStatement::prepare(*this, std::move(t));
            lockWaitStarted_.reset();
            if (!stmt) {
                lastError_ = errorForDB(db_, std::optional<std::string_view>(format));
                return nullptr;
            }
            if (useCache) {
                cacheStatement(injected ? injectedKey : formatKey, stmt);
                if (traced_)
                    TBQ_LOG(kLogDebug, std::string("cached statement with") + (injected ? "" : "out") +
                                           " injections\nsql:  " + std::string(format) +
                                           "\nstmt: " + stmt->description());
            }
        }
    }
    // A cached statement may still be in use by an open result set. Binding it again would disturb
    // those rows, so a free clone of the same text is handed out instead.
    stmt = stmt->firstFree(*this);
    if (!stmt) {
        lastError_ = errorForDB(db_, std::optional<std::string_view>(format));
        return nullptr;
    }
    lastError_.reset();
    return stmt;
}

// Steps once, retrying for as long as the locked handler agrees. Any other result, including a
// row, is returned to the caller to judge.
int TBQConnection::stepStatement(TBQStatement &stmt) {
    int rc;
    for (;;) {
        rc = sqlite3_step(stmt.handle());
        if ((rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED)
            break;
        bool again = false;
        callLockedHandler(&stmt, again);
        if (!again)
            break;
        // Puts the statement back to its start for the next try. A reset keeps the bindings, so
        // the arguments need not be bound again.
        sqlite3_reset(stmt.handle());
    }
    lockWaitStarted_.reset();
    return rc;
}

bool TBQConnection::execute(std::string_view format, std::span<const Arg> args, bool mustSucceed,
                            bool journal) {
    TBQStatementRef stmt = newStatement(format, args);
    if (!stmt)
        return false;
    stmt->bindArguments(args, false);
    // Autocommit is off inside a transaction. Comparing it before and after a failed step shows
    // whether SQLite rolled back by itself: 0 before and 1 after means the transaction is gone.
    bool wasAutocommit = sqlite3_get_autocommit(db_) != 0;
    int rc = stepStatement(*stmt);
    if (rc == SQLITE_ROW) {
        // The statement is released before raising; otherwise it would stay marked in use and its
        // open read could hold a lock.
        stmt->unbindForDB(*this, 0);
        platform::raise(platform::kInvalidArgumentException,
                        "this isn't an update, you should use -select instead");
    }
    bool done = rc == SQLITE_DONE || rc == SQLITE_OK;
    if (!done) {
        // The error is copied before unbindForDB and the batch recovery, because later SQLite
        // calls can overwrite the message held by the handle.
        platform::Error e = errorForDB(db_, stmt->handle());
        lastError_ = e;
        bool rolledBack = !wasAutocommit && sqlite3_get_autocommit(db_) != 0;
        stmt->unbindForDB(*this, 0);
        // Recovery is tried only after a rollback. The failure counts as lost when recovery
        // returns false, and then goes to the rollback handler just like a failed must-succeed
        // statement.
        bool lost = rolledBack && !recoverRolledBackBatch();
        // Set again because newStatement clears `lastError_`, so a statement run during recovery
        // would have erased it.
        lastError_ = e;
        if (mustSucceed || lost) {
            if (autoRollbackHandler_)
                autoRollbackHandler_(*this, stmt.get(), e);
        } else if (sqliteErrorHandler_) {
            sqliteErrorHandler_(*this, stmt.get(), e);
        }
        return false;
    }
    stmt->unbindForDB(*this, 0);
    // Successful statements of an open batch are recorded so they can be run again after a
    // rollback. The arguments are copied with their buffers, as the caller's pointers end with
    // this call, and nothing is recorded during a replay.
    if (journal && !mustSucceed && batchStarted_ && !replaying_)
        batchJournal_.push_back({std::string(format), ownedArguments(args, stmt->codes())});
    return true;
}

bool TBQConnection::executeArgs(std::string_view format, std::span<const Arg> args) {
    if (!checkHandle())
        return false;
    assertOnQueue("execute");
    // A batch starts lazily with the first statement. The lost-batch test comes afterwards and
    // takes the whole call out of the normal path.
    if (useBatching_ && !batchStarted_)
        startBatch();
    if (batchLost_)
        return executeWhileLost(format, args);
    bool ok = execute(format, args, false);
    // The batch may end only outside savepoints and while no one has asked to skip the check. It
    // is considered after a failed statement as well.
    if (useBatching_ && batchStarted_ && skipBatchStop_ == 0 && savePointLevel_ == 0)
        batchStopCheck();
    return ok;
}

bool TBQConnection::executeRaw(std::string_view sql) { return executeArgs(sql, {}); }

// Bypasses the batching in executeArgs: it neither starts nor ends a batch and is not journaled. A
// failure of the step goes to the rollback handler, not to the ordinary error handler.
bool TBQConnection::executeMustSucceed(std::string_view sql) { return execute(sql, {}, true); }

// Returns a result set even when no statement could be made; it then holds a null statement and
// the reason is in `lastError_`.
TBQResultSetRef TBQConnection::fetchArgs(std::string_view format, std::span<const Arg> args) {
    TBQStatementRef stmt = newStatement(format, args);
    if (stmt)
        stmt->bindArguments(args, true);
    return std::make_shared<TBQResultSet>(std::move(stmt), shared_from_this());
}

std::optional<int64_t> TBQConnection::userVersion() {
    auto v = fetchObjectOfClass<int64_t>("PRAGMA user_version");
    return v;
}

bool TBQConnection::setUserVersion(int32_t version) {
    ++suspendCaching_;
    bool ok = executeRaw("PRAGMA user_version = " + std::to_string(static_cast<long>(version)));
    --suspendCaching_;
    return ok;
}

int64_t TBQConnection::lastInsertedRowID() {
    if (!checkHandle())
        return 0;
    return sqlite3_last_insert_rowid(db_);
}

// On a closed connection the result is 0, the same as for a statement that changed nothing;
// `lastError_` tells them apart.
int64_t TBQConnection::changes() {
    if (!checkHandle())
        return 0;
    return sqlite3_changes64(db_);
}

// ---- Descriptions ----

std::string TBQConnection::description() const {
    std::string state = "{batch:" + std::to_string(batchStarted_ ? 1 : 0) + ":" +
                        std::to_string(skipBatchStop_) + " txn:" + std::to_string(savePointLevel_) +
                        " auto-commit:" + std::to_string(db_ ? sqlite3_get_autocommit(db_) : 0) + "}>";
    std::string head = "<TBQConnection:" + addressOf(this) + " ";
    return label_.empty() ? head + state : head + label_ + " " + state;
}

std::string TBQConnection::debugDescription() const {
    std::string out = description();
    if (!db_)
        return out;
    int prepared = 0, busy = 0;
    std::string busyLines;
    // Walks every statement SQLite knows on this handle, idle cached ones included. Busy ones have
    // been stepped but neither finished nor reset, typically a result set left open.
    for (sqlite3_stmt *s = sqlite3_next_stmt(db_, nullptr); s; s = sqlite3_next_stmt(db_, s)) {
        ++prepared;
        if (sqlite3_stmt_busy(s)) {
            ++busy;
            busyLines += std::string("\n    ") + sqlite3_sql(s);
        }
    }
    if (prepared) {
        out += " " + std::to_string(prepared) + " prepared statements";
        if (busy)
            out += ", " + std::to_string(busy) + " busy:" + busyLines;
    }
    return out;
}

} // namespace Tablora
