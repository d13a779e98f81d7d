// Error domains and codes the object store reports. Store-level failures are values (platform::Error);
// misuse of the model or of predicates by code is an invalid-argument exception.
#pragma once

#include <cstdint>

namespace Stratyx {

inline constexpr const char *kStratyxErrorDomain = "StratyxErrorDomain";
// I/O failures carry the SQLite result code as their code.
inline constexpr const char *kSqliteErrorDomain = "SqliteErrorDomain";

// A save changed an object whose row was deleted by another context's save.
inline constexpr int64_t kMergeConflictError = 1;
// A fetch or save ran on a coordinator that has no store.
inline constexpr int64_t kNoStoreError = 2;
// The file at the store path was made by another model, another program, or is not a database.
inline constexpr int64_t kIncompatibleStoreError = 134100;

} // namespace Stratyx
