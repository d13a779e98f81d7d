// Which rows a fetch condition matched, remembered while the file stays as it was, so that a fetch
// whose matching objects are all registered already needs no pass over the table.
//
// Invariants: an entry answers only for the exact statement (entity, SQL text and bound values) and
// the exact data version it was read at; any change to the file, by this connection or another,
// moves the version and so retires every entry. Callers hold the store's lock.
#pragma once

#include "predicate_sql.h"

#include <cstdint>
#include <vector>

namespace Stratyx::detail {

class MatchCache {
public:
    // The matching rows in ascending order, or null when not known at this version.
    const std::vector<int64_t> *find(const DataVersion &version, int entity,
                                     const CompiledCondition &condition) const;
    void remember(const DataVersion &version, int entity, const CompiledCondition &condition,
                  std::vector<int64_t> rows);

private:
    struct Entry {
        DataVersion version;
        int entity = -1;
        CompiledCondition condition;
        std::vector<int64_t> rows;
    };
    std::vector<Entry> entries_; // newest last; as many as the lists a program shows at once
};

} // namespace Stratyx::detail
