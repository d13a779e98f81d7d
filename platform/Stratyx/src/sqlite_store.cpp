// Opening the store file, the version check, and the statement cache.
#include "sqlite_store.h"

#include "match_cache.h"

#include <Stratyx/errors.h>

#include <foundation/uuid.h>

#include <sqlite3.h>
#include <sys/stat.h>

namespace Stratyx::detail {

namespace {

platform::Error incompatible(std::string reason) {
    return platform::Error::make(
        kStratyxErrorDomain, kIncompatibleStoreError,
        "The model used to open the store is incompatible with the one used to create "
        "the store (" +
            reason + ").");
}

} // namespace

platform::Error sqliteError(int code, std::string_view message) {
    return platform::Error::make(kSqliteErrorDomain, code, std::string(message));
}

// A moved-from lease holds null and does nothing, so only the last holder resets. Resetting ends a
// read still in progress, and clearing drops pointers left by bindUnowned().
Statement::~Statement() {
    if (stmt_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

// Text and bytes are bound as SQLITE_TRANSIENT, which makes SQLite copy them, so the value may be
// destroyed right after the call.
void Statement::bind(int index, const SqlValue &value) {
    std::visit(
        [&](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                sqlite3_bind_null(stmt_, index);
            else if constexpr (std::is_same_v<T, int64_t>)
                sqlite3_bind_int64(stmt_, index, v);
            else if constexpr (std::is_same_v<T, double>)
                sqlite3_bind_double(stmt_, index, v);
            else if constexpr (std::is_same_v<T, std::string>)
                sqlite3_bind_text(stmt_, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
            else
                sqlite3_bind_blob(stmt_, index, v.empty() ? "" : static_cast<const void *>(v.data()),
                                  static_cast<int>(v.size()), SQLITE_TRANSIENT);
        },
        value);
}

void Statement::bindInteger(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
void Statement::bindReal(int index, double value) { sqlite3_bind_double(stmt_, index, value); }
void Statement::bindNull(int index) { sqlite3_bind_null(stmt_, index); }

void Statement::bindUnowned(int index, const std::string &text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void Statement::bindUnowned(int index, const platform::Data &bytes) {
    // An empty buffer may have a null data pointer, which SQLite would bind as NULL. Passing ""
    // with length 0 stores an empty blob instead.
    sqlite3_bind_blob(stmt_, index, bytes.empty() ? "" : static_cast<const void *>(bytes.data()),
                      static_cast<int>(bytes.size()), SQLITE_STATIC);
}

// SQLite refuses new bindings on a statement that has been stepped until it is reset. A parameter
// not bound again after this is NULL.
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

// Unlike after reset(), a parameter the caller forgets to bind runs with its previous value.
void Statement::rewind() { sqlite3_reset(stmt_); }

platform::Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The message belongs to the connection's latest call, so it is copied before anything else
    // runs.
    return sqliteError(rc, sqlite3_errmsg(db_));
}

platform::Status Statement::run() {
    for (;;) {
        PLATFORM_TRY_ASSIGN(bool row, step());
        if (!row)
            return {};
    }
}

SqlValue Statement::column(int index) const {
    switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
        return static_cast<int64_t>(sqlite3_column_int64(stmt_, index));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt_, index);
    case SQLITE_TEXT: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, index));
        // The byte count is read after the text call, so it describes the UTF-8 form, and text
        // with embedded zero bytes keeps its full length.
        return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
    }
    case SQLITE_BLOB: {
        const auto *bytes = static_cast<const uint8_t *>(sqlite3_column_blob(stmt_, index));
        return platform::Data(bytes, bytes + sqlite3_column_bytes(stmt_, index));
    }
    default:
        return std::monostate{};
    }
}

// NULL reads as 0 here; columnIsNull() tells the two apart.
int64_t Statement::columnInt(int index) const { return sqlite3_column_int64(stmt_, index); }
bool Statement::columnIsNull(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

platform::Result<std::unique_ptr<SqliteStore>> SqliteStore::open(const std::string &path,
                                                                 const Schema &schema) {
    struct stat info {};
    const bool existed = ::stat(path.c_str(), &info) == 0;
    // An existing file of zero bytes is treated like a missing one: its identity checks are
    // skipped and the tables are created.
    const bool hasContent = existed && info.st_size > 0;
    sqlite3 *db = nullptr;
    // SQLite's own lock would only repeat ours (every use holds mutex()), once per bind and step.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (existed ? 0 : SQLITE_OPEN_CREATE);
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails. The message is copied out of it
        // first, then the handle is closed.
        platform::Error error = sqliteError(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return error;
    }
    // From here the store owns the connection, so every early return below closes it.
    std::unique_ptr<SqliteStore> store(new SqliteStore(db, schema));
    bool fresh = !hasContent;
    if (hasContent) {
        // The lease ends when the lambda returns, so no read is left open when the journal mode
        // changes.
        auto readInt = [&](const char *sql) -> platform::Result<int64_t> {
            PLATFORM_TRY_ASSIGN(Statement statement, store->prepare(sql));
            PLATFORM_TRY_ASSIGN(bool row, statement.step());
            return row ? statement.columnInt(0) : 0;
        };
        // SQLite reads the file header lazily, so a file that is no database fails at this first
        // query rather than at opening. The result is kept to inspect its code.
        auto applicationID = readInt("PRAGMA application_id");
        if (!applicationID.ok()) {
            int code = static_cast<int>(applicationID.error().code());
            if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT)
                return incompatible("not a database");
            return std::move(applicationID).error();
        }
        PLATFORM_TRY_ASSIGN(int64_t version, readInt("PRAGMA user_version"));
        PLATFORM_TRY_ASSIGN(int64_t tables, readInt("SELECT count(*) FROM sqlite_master"));
        // A database with content but no ids and no tables still counts as new.
        fresh = *applicationID == 0 && version == 0 && tables == 0;
        if (!fresh && *applicationID != kApplicationID)
            return incompatible("another program's file");
        if (!fresh && static_cast<uint32_t>(version) != schema.model().versionHash())
            return incompatible("another model");
    }
    // The journal mode cannot change inside a transaction, so this comes before initialise()
    // begins one.
    PLATFORM_TRY(store->exec("PRAGMA journal_mode=WAL"));
    // With WAL, NORMAL may lose the latest commits on a power cut but keeps the database
    // consistent.
    PLATFORM_TRY(store->exec("PRAGMA synchronous=NORMAL"));
    PLATFORM_TRY(store->initialise(fresh));
    return store;
}

platform::Status SqliteStore::initialise(bool fresh) {
    if (fresh) {
        PLATFORM_TRY(exec("BEGIN IMMEDIATE"));
        // The lambda gathers the failures of every step, COMMIT included, in one place for the
        // rollback. Tables, identifier and both ids commit together, so a failed creation leaves
        // none of them behind.
        auto created = [&]() -> platform::Status {
            for (const auto &sql : schema_.createStatements())
                PLATFORM_TRY(exec(sql));
            PLATFORM_TRY_ASSIGN(
                Statement insert,
                prepare("INSERT INTO \"Z_METADATA\" (\"Z_KEY\", \"Z_VALUE\") VALUES ('uuid', ?)"));
            insert.bind(1, platform::UUID::random().uuidString());
            PLATFORM_TRY(insert.run());
            PLATFORM_TRY(exec("PRAGMA application_id=" + std::to_string(kApplicationID)));
            PLATFORM_TRY(exec("PRAGMA user_version=" +
                              std::to_string(static_cast<int32_t>(schema_.model().versionHash()))));
            return exec("COMMIT");
        }();
        if (!created.ok()) {
            (void)exec("ROLLBACK");
            // The creation's error is returned; the rollback's own result is dropped.
            return created;
        }
    }
    // Runs for new and existing files alike, so uuid_ is what the file holds.
    PLATFORM_TRY_ASSIGN(Statement select,
                        prepare("SELECT \"Z_VALUE\" FROM \"Z_METADATA\" WHERE \"Z_KEY\" = 'uuid'"));
    PLATFORM_TRY_ASSIGN(bool row, select.step());
    if (!row)
        return incompatible("no store identifier");
    SqlValue value = select.column(0);
    if (const auto *text = std::get_if<std::string>(&value))
        uuid_ = std::make_shared<const std::string>(*text);
    else
        return incompatible("no store identifier");
    return {};
}

SqliteStore::SqliteStore(sqlite3 *db, const Schema &schema)
    : db_(db), schema_(schema), matches_(std::make_unique<MatchCache>()) {}

// sqlite3_close() refuses to close a connection that still has unfinalized statements, so these go
// first.
SqliteStore::~SqliteStore() {
    for (auto &[sql, stmt] : statements_)
        sqlite3_finalize(stmt);
    sqlite3_close(db_);
}

// The exact text is the key, so values belong in parameters: each differing text adds an entry
// that stays until the store closes. A text that fails to compile is not cached.
platform::Result<Statement> SqliteStore::prepare(const std::string &sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        sqlite3_stmt *stmt = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &stmt, nullptr);
        if (rc != SQLITE_OK)
            return sqliteError(rc, sqlite3_errmsg(db_));
        it = statements_.emplace(sql, stmt).first;
    }
    return Statement(db_, it->second);
}

// Runs the text uncached and discards any rows. The message is allocated by SQLite, so it is
// copied and then released with sqlite3_free().
platform::Status SqliteStore::exec(const std::string &sql) {
    char *message = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK)
        return {};
    platform::Error error = sqliteError(rc, message ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    return error;
}

int64_t SqliteStore::lastInsertRow() const { return sqlite3_last_insert_rowid(db_); }
// Counts the rows of the latest insert, update or delete, so read it before running another.
int SqliteStore::changes() const { return sqlite3_changes(db_); }

// From {10, 3}, updating two rows here gives {12, 3}, while another connection's commit moves only
// the second number.
platform::Result<DataVersion> SqliteStore::dataVersion() {
    PLATFORM_TRY_ASSIGN(Statement statement, prepare("PRAGMA data_version"));
    PLATFORM_TRY_ASSIGN(bool row, statement.step());
    return DataVersion{sqlite3_total_changes64(db_), row ? statement.columnInt(0) : 0};
}

} // namespace Stratyx::detail
