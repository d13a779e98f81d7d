// TBQConnection: one connection to one SQLite file. Optionally serialises its work on a serial
// queue of its own (and then caches statements), runs every statement from a format, reports
// failures through three handlers and `lastError`, and gathers writes into batches with savepoints
// inside them (see batching in connection_batch.cpp).
//
// Invariants:
// - Once the serial queue is in use, every operation on the handle runs on it (checked); the perform
//   operations are the way in from other queues.
// - Lock contention never fails an operation by itself: the locked handler decides (the default waits
//   10 ms on the platform clock and retries until `lockWaitLimit` has passed).
// - A statement evicted from the cache is freed on the serial queue, never where the eviction runs.
#pragma once

#include <Tablora/args.h>
#include <Tablora/statement.h>

#include <dispatch/queue.h>
#include <dispatch/source.h>
#include <foundation/clock.h>
#include <foundation/result.h>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace Tablora {

class TBQResultSet;
class TBQConnection;
using TBQConnectionRef = std::shared_ptr<TBQConnection>;
using TBQResultSetRef = std::shared_ptr<TBQResultSet>;

using LockedHandler = std::function<bool(TBQConnection &, TBQStatement *, const platform::Error &)>;
using ErrorHandler = std::function<void(TBQConnection &, TBQStatement *, const platform::Error &)>;
using FlushHook = std::function<void(TBQConnection &)>;
using ProfilingHook = std::function<void(TBQConnection &, sqlite3_stmt *, uint32_t rows)>;
using Action = std::function<bool(TBQConnection &)>;
using FlushNotification = std::function<void(TBQConnection *)>;
using FunctionHandler = std::function<void(sqlite3_context *, int, sqlite3_value **)>;
using BackupProgress = std::function<bool(int copied, int total)>;

enum PerformFlags : uint32_t {
    PerformOnSerialQueue = 0x01,
    PerformSuspendCaching = 0x02,
    PerformSuspendBatch = 0x04,
    PerformInSavepoint = 0x08,
    PerformFlushAfter = 0x10,
    PerformFlushBefore = 0x20,
};

// What keeps the process alive while a batch is open. The program wires it to its messaging layer's
// transactions; the default only counts.
struct ProcessActivity {
    static void setHooks(std::function<void()> begin, std::function<void()> end);
    static void begin();
    static void end();
    static int openCount();
};

// Pages the automatic vacuum frees for a file of `pageCount` pages with `freePages` free: none while
// the file is at least 85% used and has fewer than 512 free pages.
int64_t incrementalVacuumPages(int64_t pageCount, int64_t freePages);

class TBQConnection : public std::enable_shared_from_this<TBQConnection> {
public:
    static TBQConnectionRef make();
    ~TBQConnection();
    TBQConnection(const TBQConnection &) = delete;
    TBQConnection &operator=(const TBQConnection &) = delete;

    // ---- Opening and closing ----
    bool openAtURL(const std::string &path, int flags, platform::Error *error);
    bool openAtURL(const std::string &path, bool sharedCache, platform::Error *error);
    bool close(platform::Error *error);

    // ---- Queue and cache ----
    void useSerialQueue();
    const platform::QueueRef &serialQueue() const { return serialQueue_; }
    size_t statementCacheMaxCount() const { return cacheLimit_; }
    void setStatementCacheMaxCount(size_t count);

    // ---- Executing and fetching ----
    template <typename... A> bool execute(std::string_view format, const A &...args) {
        const Arg list[] = {makeArg(args)..., Arg{}};
        return executeArgs(format, std::span<const Arg>(list, sizeof...(A)));
    }
    bool executeArgs(std::string_view format, std::span<const Arg> args);
    bool executeRaw(std::string_view sql);

    template <typename... A> TBQResultSetRef fetch(std::string_view format, const A &...args) {
        const Arg list[] = {makeArg(args)..., Arg{}};
        return fetchArgs(format, std::span<const Arg>(list, sizeof...(A)));
    }
    TBQResultSetRef fetchArgs(std::string_view format, std::span<const Arg> args);

    // The object made from the first row (see TBQResultSet::onlyObjectOfClass), or none with the
    // result set's error as the last error.
    template <typename T, typename... A>
    std::optional<T> fetchObjectOfClass(std::string_view sql, const A &...args);
    template <typename T, typename Init, typename... A>
    std::optional<T> fetchObjectOfClassInitializer(Init initializer, std::string_view sql, const A &...args);

    std::optional<int64_t> userVersion();
    bool setUserVersion(int32_t version);

    // ---- Batching, transactions, savepoints ----
    void useBatchingWithDelay(double delay, int32_t changeCount);
    void forceBatchStart();
    void flush();
    bool isInBatch() const { return batchStarted_; }
    bool isInTransaction() const { return savePointLevel_ > 0; }
    bool performWithFlags(uint32_t flags, const Action &action, FlushNotification whenFlushed = nullptr);
    void groupInBatch(const std::function<void(TBQConnection &)> &block);
    bool groupInTransaction(const Action &action);

    // ---- Maintenance ----
    bool setupPragmas();
    bool destroyDatabaseWithError(platform::Error *error);
    bool backupToURL(const std::string &path, const BackupProgress &progress);
    bool registerFunction(const std::string &name, int nArgs, FunctionHandler handler);

    // ---- State ----
    void setTraced(bool traced);
    bool traced() const { return traced_; }
    int64_t lastInsertedRowID();
    int64_t changes();
    sqlite3 *dbHandle() const { return db_; }
    const std::string &url() const { return url_; }
    const std::string &label() const { return label_; }
    void setLabel(std::string label) { label_ = std::move(label); }
    const std::optional<platform::Error> &lastError() const { return lastError_; }
    void setLastError(std::optional<platform::Error> error) { lastError_ = std::move(error); }
    bool crashIfUsedAfterClose() const { return crashIfUsedAfterClose_; }
    void setCrashIfUsedAfterClose(bool on) { crashIfUsedAfterClose_ = on; }

    void setLockedHandler(LockedHandler h) { lockedHandler_ = std::move(h); }
    void setAutoRollbackHandler(ErrorHandler h) { autoRollbackHandler_ = std::move(h); }
    void setSqliteErrorHandler(ErrorHandler h) { sqliteErrorHandler_ = std::move(h); }
    void setPreFlushHook(FlushHook h) { preFlushHook_ = std::move(h); }
    void setPostFlushHook(FlushHook h) { postFlushHook_ = std::move(h); }
    void setProfilingHook(ProfilingHook h) { profilingHook_ = std::move(h); }
    const LockedHandler &lockedHandler() const { return lockedHandler_; }
    const ErrorHandler &autoRollbackHandler() const { return autoRollbackHandler_; }
    const ErrorHandler &sqliteErrorHandler() const { return sqliteErrorHandler_; }
    const ProfilingHook &profilingHook() const { return profilingHook_; }

    // How long the default locked handler keeps retrying before it gives up (answers NO).
    static void setLockWaitLimit(platform::Duration limit);
    static platform::Duration lockWaitLimit();

    std::string description() const;
    std::string debugDescription() const;

    // ---- Internal, used by statements and result sets ----
    // Checks the handle: false (last error 21 "connection is closed") or the assertion.
    bool checkHandle();
    void assertOnQueue(const char *operation) const;
    void callLockedHandler(TBQStatement *stmt, bool &keepWaiting);
    void lockWaitDone() { lockWaitStarted_.reset(); }
    // SQLite rolled the batch back on an error, before any handler runs: true when the batch's writes
    // are applied again in a new transaction and the batch goes on (see batching).
    bool recoverRolledBackBatch();
    // Writes SQLite rolled back wait to be applied again; nothing answers YES before it is on disk.
    bool isRecoveringLostBatch() const { return batchLost_; }
    TBQStatementRef newStatement(std::string_view format, std::span<const Arg> args);
    bool executeMustSucceed(std::string_view sql);
    // `journal`: an open batch keeps the statement to apply again should SQLite roll the batch back.
    bool execute(std::string_view format, std::span<const Arg> args, bool mustSucceed, bool journal = true);
    void batchStopCheck();
    int vacuumMode();
    void vacuumIfNeeded();
    bool performInternal(uint32_t flags, const Action &action, FlushNotification whenFlushed);
    void fireFlushNotifications();
    void releaseStatement(TBQStatementRef statement); // eviction: queued for the serial queue
    int32_t cacheSize() const { return cacheSize_; }
    int32_t vacuumTracker() const { return vacuumTracker_; }
    bool usesQueue() const { return useQueue_; }

private:
    TBQConnection();
    void clearStatementCache();
    void resetState();
    void startBatch();
    void installTrace(bool on);
    TBQStatementRef cachedStatement(const std::string &key);
    void cacheStatement(const std::string &key, TBQStatementRef statement);
    void drainCleanup();
    void stopBatchTimer();
    void armBatchTimer();
    int stepStatement(TBQStatement &stmt);
    bool runJournaled(std::string_view format, std::span<const Arg> args);
    bool reapplyJournal();
    void loseBatch();
    bool executeWhileLost(std::string_view format, std::span<const Arg> args);
    bool commitWhileLost(size_t journalBefore);
    void truncateJournal(size_t size);
    void dropLostBatch();
    int64_t cacheUsedBytes() const;

    sqlite3 *db_ = nullptr;
    int32_t suspendCaching_ = 0;
    int32_t savePointLevel_ = 0;
    int32_t skipBatchStop_ = 0;
    int32_t vacuumTracker_ = 0;
    std::vector<FlushNotification> flushNotifications_;
    bool hasFlushNotifications_ = false;
    std::shared_ptr<platform::TimerSource> batchingTimer_;
    double batchingPeriod_ = 0;
    int32_t batchingChangesLimit_ = 0;
    int64_t batchingChangesCount_ = 0;
    int32_t cacheSize_ = 0;
    int64_t pageSize_ = 4096;
    int64_t cacheUsedAtBatchStart_ = 0;
    bool useBatching_ = false;
    bool batchStarted_ = false;
    // The writes of the open batch until they are on disk, and where each open savepoint began in
    // them (see batching).
    struct JournalEntry {
        std::string format;
        OwnedArguments arguments;
    };
    std::vector<JournalEntry> batchJournal_;
    std::vector<size_t> savepointMarks_;
    bool replaying_ = false;
    bool batchLost_ = false;
    bool useQueue_ = false;

    // Statement cache: least recently used first in `lru_`.
    bool hasCache_ = false;
    size_t cacheLimit_ = 100;
    std::list<std::string> lru_;
    std::unordered_map<std::string, std::pair<TBQStatementRef, std::list<std::string>::iterator>> cache_;
    std::shared_ptr<platform::DataSource> cleanupSource_;
    std::mutex cleanupLock_;
    std::vector<TBQStatementRef> cleanupList_;

    bool traced_ = false;
    bool crashIfUsedAfterClose_ = false;
    std::string label_;
    std::string url_;
    LockedHandler lockedHandler_;
    ErrorHandler autoRollbackHandler_;
    ErrorHandler sqliteErrorHandler_;
    FlushHook preFlushHook_;
    FlushHook postFlushHook_;
    ProfilingHook profilingHook_;
    platform::QueueRef serialQueue_;
    std::optional<platform::Error> lastError_;
    // When the current lock wait began (the default locked handler gives up after lockWaitLimit).
    std::optional<platform::MonotonicTime> lockWaitStarted_;
};

} // namespace Tablora

#include <Tablora/result_set.h>

namespace Tablora {

template <typename T, typename... A>
std::optional<T> TBQConnection::fetchObjectOfClass(std::string_view sql, const A &...args) {
    auto rs = fetch(sql, args...);
    auto object = rs->template onlyObjectOfClass<T>();
    if (!object)
        lastError_ = rs->error();
    return object;
}

template <typename T, typename Init, typename... A>
std::optional<T> TBQConnection::fetchObjectOfClassInitializer(Init initializer, std::string_view sql,
                                                              const A &...args) {
    auto rs = fetch(sql, args...);
    auto object = rs->template onlyObjectOfClass<T>(initializer);
    if (!object)
        lastError_ = rs->error();
    return object;
}

} // namespace Tablora
