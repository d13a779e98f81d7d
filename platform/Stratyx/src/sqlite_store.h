// The one SQLite connection of a coordinator: opening with the version check, statements prepared once
// and reused, and typed parameter binding.
//
// Invariants: callers hold mutex() for every use of the connection and of a Statement (the
// connection is opened without SQLite's own locking, which would only repeat this one). A Statement is a
// lease of a cached prepared statement and resets it when it goes away; a caller never holds two
// leases of the same text at once. Statement texts come from the schema in a bounded number of shapes
// (`in` lists are padded to a power of two), so the cache needs no eviction. open() never writes to a file
// it rejects: the application id, user version and schema are read before any pragma that writes.
#pragma once

#include "schema.h"

#include <foundation/result.h>
#include <foundation/value.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace Stratyx::detail {

// A parameter or column value as SQLite holds it.
using SqlValue = std::variant<std::monostate, int64_t, double, std::string, platform::Data>;

inline constexpr int32_t kApplicationID = 0x53747278; // "Strx"

platform::Error sqliteError(int code, std::string_view message);

// Moves with every row this connection changes and every commit another connection makes.
struct DataVersion {
    int64_t changes = 0; // this connection's changed rows, ever (a rolled-back change counts too)
    int64_t commits = 0; // "PRAGMA data_version": moves with other connections' commits
    bool operator==(const DataVersion &) const = default;
};

class MatchCache;

class Statement {
public:
    Statement(sqlite3 *db, sqlite3_stmt *stmt) : db_(db), stmt_(stmt) {}
    Statement(Statement &&other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
    Statement &operator=(Statement &&) = delete;
    ~Statement();

    void bind(int index, const SqlValue &value); // 1-based
    void bindInteger(int index, int64_t value);
    void bindReal(int index, double value);
    void bindNull(int index);
    // Binds text or bytes without copying: they must stay unchanged until the statement is reset.
    void bindUnowned(int index, const std::string &text);
    void bindUnowned(int index, const platform::Data &bytes);
    // Ready to bind and run again.
    void reset();
    // Ready to run again once every parameter is bound anew; the old bindings stay until then (or
    // until the lease ends), so a caller that binds them all saves clearing them.
    void rewind();
    // True when a row is ready, false when done.
    platform::Result<bool> step();
    platform::Status run();           // steps to the end
    SqlValue column(int index) const; // 0-based
    int64_t columnInt(int index) const;
    bool columnIsNull(int index) const;

private:
    sqlite3 *db_;
    sqlite3_stmt *stmt_;
};

class SqliteStore {
public:
    // Opens or creates the store; 134100 for a file of another model or program, or not a database.
    static platform::Result<std::unique_ptr<SqliteStore>> open(const std::string &path, const Schema &schema);
    ~SqliteStore();

    std::mutex &mutex() { return mutex_; }
    const Schema &schema() const { return schema_; }
    const std::shared_ptr<const std::string> &uuid() const { return uuid_; }

    platform::Result<Statement> prepare(const std::string &sql);
    platform::Status exec(const std::string &sql);
    int64_t lastInsertRow() const;
    int changes() const;
    platform::Result<DataVersion> dataVersion();
    // What fetch conditions matched, shared by every context on this connection.
    MatchCache &matches() { return *matches_; }

private:
    SqliteStore(sqlite3 *db, const Schema &schema);
    platform::Status initialise(bool fresh);

    sqlite3 *db_;
    const Schema &schema_;
    std::shared_ptr<const std::string> uuid_ = std::make_shared<const std::string>();
    std::mutex mutex_;
    std::unordered_map<std::string, sqlite3_stmt *> statements_;
    std::unique_ptr<MatchCache> matches_;
};

} // namespace Stratyx::detail
