/*
 * Wraps one SQLite connection. Opening configures it and applies the schema; after that, run()
 * takes a cached statement, binds the parameters, hands each row to the handler and resets the
 * statement for its next use. The mutex covers run() and backupTo(), which share the connection.
 * SQLite failures come back as store errors that carry the file's path.
 */
#include "database.h"

#include <Tallyhold/analytics.h>

#include <sqlite3.h>

#include <string>

namespace Tallyhold::detail {

namespace {

// Long enough for any write of another process (each is one short statement), short enough that a
// wedged peer surfaces as an error rather than a hang.
constexpr int kBusyTimeoutMilliseconds = 5000;

// The LIKE setting belongs to the connection, not the file, so it must be made on every open; the
// prefix queries depend on it.
const char *kConnectionSetup = "PRAGMA journal_mode = WAL;"
                               "PRAGMA synchronous = NORMAL;"
                               "PRAGMA case_sensitive_like = ON;";

// Runs a setup script, again while another process holds the file: turning a new file to WAL needs
// it alone for a moment, and SQLite answers busy there without asking the busy handler. Like the
// busy handler's, this wait is in real time, for another process's lock.
int runSetup(sqlite3 *db, const std::string &script) {
    // 5000 / 10 gives 500 attempts, with a pause of 10 ms between them.
    constexpr int kAttempts = kBusyTimeoutMilliseconds / 10;
    for (int attempt = 1;; ++attempt) {
        int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr);
        // A script that fails after its BEGIN leaves the transaction open, and the next attempt's
        // BEGIN would then be refused.
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        // The low byte is the primary code, so extended forms of busy are retried too: 517 & 0xff
        // is 5, SQLITE_BUSY.
        if ((rc & 0xff) != SQLITE_BUSY || attempt == kAttempts)
            return rc;
        sqlite3_sleep(10);
    }
}

} // namespace

platform::Error storeError(std::string text) {
    return platform::Error::make(kTallyholdErrorDomain, kStoreError, std::move(text));
}

int64_t Row::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

double Row::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Row::text(int column) const {
    // The text is fetched before its length, since fetching may convert the value. Using the
    // length keeps embedded zero bytes; NULL gives an empty string.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

platform::Data Row::data(int column) const {
    const auto *bytes = static_cast<const uint8_t *>(sqlite3_column_blob(stmt_, column));
    return bytes ? platform::Data(bytes, bytes + sqlite3_column_bytes(stmt_, column)) : platform::Data();
}

platform::Result<std::unique_ptr<Database>> Database::open(const std::string &hostPath, const char *schema) {
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(hostPath.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and has to be
        // closed.
        platform::Error e = storeError(hostPath + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
        sqlite3_close(db);
        return e;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);
    // From here the Database owns the connection, so an early return below closes it.
    std::unique_ptr<Database> database(new Database(db, hostPath));
    // The schema in one write transaction, so processes making the same file do it one at a time.
    for (const std::string &script :
         {std::string(kConnectionSetup), "BEGIN IMMEDIATE;" + std::string(schema) + "COMMIT;"}) {
        rc = runSetup(db, script);
        if (rc != SQLITE_OK)
            return database->error(rc);
    }
    return database;
}

Database::~Database() {
    // Statements go first; the connection would otherwise stay open until the last of them was
    // finalized.
    for (auto &[sql, stmt] : statements_)
        sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
}

platform::Error Database::error(int code) const {
    return storeError(path_ + ": " + sqlite3_errmsg(db_) + " (" + std::to_string(code) + ")");
}

// Called with the mutex held. Statements are cached by their SQL text, so values belong in
// parameters; spliced into the text, each would add another entry.
platform::Result<sqlite3_stmt *> Database::statement(std::string_view sql) {
    auto found = statements_.find(std::string(sql));
    if (found != statements_.end())
        return found->second;
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                &stmt, nullptr);
    if (rc != SQLITE_OK)
        return error(rc);
    statements_.emplace(std::string(sql), stmt);
    return stmt;
}

platform::Status Database::run(std::string_view sql, std::initializer_list<SqlValue> parameters,
                               const RowHandler &onRow) {
    std::lock_guard lock(mutex_);
    PLATFORM_TRY_ASSIGN(sqlite3_stmt * stmt, statement(sql));
    int index = 0;
    for (const SqlValue &parameter : parameters) {
        // SQLite numbers parameters from 1, so the first value in the list is ?1.
        ++index;
        std::visit(
            [&](const auto &v) {
                using T = std::decay_t<decltype(v)>;
                // An empty blob is bound with a non-null pointer, because SQLite would store NULL
                // for a null one. SQLITE_TRANSIENT makes SQLite copy the bytes.
                if constexpr (std::is_same_v<T, std::monostate>)
                    sqlite3_bind_null(stmt, index);
                else if constexpr (std::is_same_v<T, int64_t>)
                    sqlite3_bind_int64(stmt, index, v);
                else if constexpr (std::is_same_v<T, double>)
                    sqlite3_bind_double(stmt, index, v);
                else if constexpr (std::is_same_v<T, std::string_view>)
                    sqlite3_bind_text(stmt, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
                else
                    sqlite3_bind_blob(stmt, index, v->empty() ? "" : static_cast<const void *>(v->data()),
                                      static_cast<int>(v->size()), SQLITE_TRANSIENT);
            },
            parameter);
    }
    int rc;
    // The handler runs under the mutex with the statement mid-step, so it must copy what it needs
    // from the Row and not call back into this Database.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (onRow)
            onRow(Row(stmt));
    }
    platform::Status status;
    if (rc != SQLITE_DONE)
        status = error(rc);
    // Comes after the error text is read. The reset ends the statement's hold on the database, and
    // clearing drops the copied values.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return status;
}

platform::Status Database::backupTo(const std::string &hostPath) {
    sqlite3 *target = nullptr;
    // Opened without the create flag, so the target file must already exist.
    int rc = sqlite3_open_v2(hostPath.c_str(), &target, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        platform::Error e =
            storeError(hostPath + ": " + (target ? sqlite3_errmsg(target) : sqlite3_errstr(rc)));
        sqlite3_close(target);
        return e;
    }
    platform::Status status;
    {
        std::lock_guard lock(mutex_);
        sqlite3_backup *backup = sqlite3_backup_init(target, "main", db_, "main");
        // A failed init reports its error on the target connection, not on the source.
        if (backup == nullptr) {
            status = storeError(hostPath + ": " + sqlite3_errmsg(target));
        } else {
            // One step copies every page under one read transaction, so the copy is one moment.
            rc = sqlite3_backup_step(backup, -1);
            sqlite3_backup_finish(backup);
            if (rc != SQLITE_DONE)
                status = storeError(hostPath + ": " + sqlite3_errstr(rc));
        }
    }
    sqlite3_close(target);
    return status;
}

} // namespace Tallyhold::detail
