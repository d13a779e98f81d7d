// Errors of the SQLite wrapper: domain "SqliteErrorDomain", code = SQLite's primary result code,
// with the extended code, the failing SQL and the file layer's errno when SQLite reports one.
#pragma once

#include <foundation/error.h>

#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace Tablora {

inline constexpr const char *kSqliteErrorDomain = "SqliteErrorDomain";
inline constexpr const char *kSqliteExtendedCodeKey = "SqliteExtendedCode";
inline constexpr const char *kSqliteSQLKey = "SqliteSQL";

platform::Error errorForDB(sqlite3 *db);
platform::Error errorForDB(sqlite3 *db, sqlite3_stmt *stmt);
platform::Error errorForDB(sqlite3 *db, std::optional<std::string_view> sql);
platform::Error errorWithSqliteCode(int code, std::string message);

int extendedSqliteCode(const platform::Error &error);
std::optional<std::string> sqliteStatement(const platform::Error &error);
bool isSqliteErrorCode(const platform::Error &error, int code);

} // namespace Tablora
