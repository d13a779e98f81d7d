// Reading rows and relationship members from the store. Callers hold the store's lock.
#pragma once

#include "predicate_sql.h"
#include "sqlite_store.h"

#include <foundation/result.h>

#include <optional>
#include <vector>

namespace Stratyx::detail {

// One row as objects keep it: attributes by index and to-one destinations by relationship index
// (0: none; to-many slots unused).
struct Row {
    int64_t pk = 0;
    std::vector<std::optional<platform::Value>> attributes;
    std::vector<int64_t> toOnes;
};

platform::Result<std::optional<Row>> readRow(SqliteStore &store, int entity, int64_t pk);
// Rows matching a condition on alias t0, in row order, leaving out the rows in `skip` (ascending): a
// fetch already judged those by the objects it holds, so their columns are never decoded. `matched`,
// when given, receives every matching row id, skipped ones included.
platform::Result<std::vector<Row>> selectRows(SqliteStore &store, int entity,
                                              const CompiledCondition &condition,
                                              const std::vector<int64_t> &skip = {},
                                              std::vector<int64_t> *matched = nullptr);
// The same answer as selectRows(), read from the rows the condition is remembered to match when the
// file has not changed since and few of them are missing from `skip`.
platform::Result<std::vector<Row>> readMatches(SqliteStore &store, int entity,
                                               const CompiledCondition &condition,
                                               const std::vector<int64_t> &skip);
// Member rows of a to-many, ordered ones by position, others by row.
platform::Result<std::vector<int64_t>> readMembers(SqliteStore &store, int entity, int relationship,
                                                   int64_t owner);

} // namespace Stratyx::detail
