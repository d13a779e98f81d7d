// A minimal SQLite connection for the analytics and power-log stores: statements prepared once per
// text and run with bound parameters only, rows handed to a callback.
//
// Invariants:
// - Every value reaches SQL as a bound parameter; statement texts are constants of this library.
// - The file is in WAL mode with a busy timeout, so readers never block writers and a writer waits
//   for another process's write instead of failing. The wait is SQLite's own, in real time: it waits
//   on another process's lock, which the platform clock does not move.
// - LIKE is case-sensitive on every connection.
// - One connection serves every thread of the process: run() holds the connection's mutex for a
//   whole statement, rows included (a row callback must not call back into the same Database).
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace Tallyhold::detail {

using SqlValue = std::variant<std::monostate, int64_t, double, std::string_view, const platform::Data *>;

class Row {
public:
    explicit Row(sqlite3_stmt *stmt) : stmt_(stmt) {}
    int64_t integer(int column) const; // 0-based
    double real(int column) const;
    std::string text(int column) const;
    platform::Data data(int column) const;

private:
    sqlite3_stmt *stmt_;
};

using RowHandler = std::function<void(const Row &)>;

class Database {
public:
    // Opens (or creates) the file at a host path and runs `schema` (statements that make what is
    // missing). Errors: kStoreError in Tallyhold's domain, with SQLite's text.
    static platform::Result<std::unique_ptr<Database>> open(const std::string &hostPath, const char *schema);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    const std::string &hostPath() const { return path_; }

    // Runs one statement, binding `parameters` to ?1, ?2, ... in order; onRow sees every row.
    platform::Status run(std::string_view sql, std::initializer_list<SqlValue> parameters = {},
                         const RowHandler &onRow = {});

    // Writes a consistent copy of the whole database into the (empty) file at a host path.
    platform::Status backupTo(const std::string &hostPath);

private:
    Database(sqlite3 *db, std::string path) : db_(db), path_(std::move(path)) {}
    platform::Error error(int code) const;
    platform::Result<sqlite3_stmt *> statement(std::string_view sql);

    sqlite3 *db_;
    std::string path_;
    std::mutex mutex_;
    std::unordered_map<std::string, sqlite3_stmt *> statements_;
};

platform::Error storeError(std::string text);

} // namespace Tallyhold::detail
