// Error objects of the SQLite wrapper.
#include <Tablora/error.h>

#include <sqlite3.h>

namespace Tablora {

namespace {
// Turns SQLite failures into platform errors whose code is the primary result code, with the
// extended code, the SQL and the system errno attached when known. The errorForDB overloads read
// the connection's most recent error, so they must be called before another SQLite call replaces
// it; a null connection gives SQLITE_MISUSE. For example, SQLITE_IOERR_READ, 266, is stored as
// code 10 with 266 as the extended code.
platform::Error buildError(sqlite3 *db, std::optional<std::string_view> sql) {
    int extended = db ? sqlite3_extended_errcode(db) : SQLITE_MISUSE;
    int code = extended & 0xff;
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    platform::Error e = platform::Error::make(kSqliteErrorDomain, code, message);
    e.setInfo(kSqliteExtendedCodeKey, platform::Value(static_cast<int64_t>(extended)));
    if (sql)
        e.setInfo(kSqliteSQLKey, platform::Value(std::string(*sql)));
    int sysErrno = 0;
    if (db && sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &sysErrno) == SQLITE_OK &&
        sysErrno != 0)
        e.setUnderlyingError(platform::Error::posix(sysErrno));
    return e;
}
} // namespace

platform::Error errorForDB(sqlite3 *db) { return buildError(db, std::nullopt); }

platform::Error errorForDB(sqlite3 *db, sqlite3_stmt *stmt) {
    const char *sql = stmt ? sqlite3_sql(stmt) : nullptr;
    return buildError(db, sql ? std::optional<std::string_view>(sql) : std::nullopt);
}

platform::Error errorForDB(sqlite3 *db, std::optional<std::string_view> sql) { return buildError(db, sql); }

// The code is stored as given, without reduction to the primary one, so pass a primary code if
// isSqliteErrorCode is to match it.
platform::Error errorWithSqliteCode(int code, std::string message) {
    platform::Error e = platform::Error::make(kSqliteErrorDomain, code, std::move(message));
    e.setInfo(kSqliteExtendedCodeKey, platform::Value(static_cast<int64_t>(code)));
    return e;
}

// Errors that carry no extended code fall back to their plain code.
int extendedSqliteCode(const platform::Error &error) {
    auto it = error.userInfo().find(kSqliteExtendedCodeKey);
    if (it != error.userInfo().end())
        if (auto v = it->second.asInt64())
            return static_cast<int>(*v);
    return static_cast<int>(error.code());
}

std::optional<std::string> sqliteStatement(const platform::Error &error) {
    auto it = error.userInfo().find(kSqliteSQLKey);
    if (it != error.userInfo().end() && it->second.isText())
        return *it->second.asText();
    return std::nullopt;
}

// Compares with the stored code, so test errors from errorForDB against primary values: a failed
// read matches 10, not 266.
bool isSqliteErrorCode(const platform::Error &error, int code) {
    return error.domain() == kSqliteErrorDomain && error.code() == code;
}

} // namespace Tablora
