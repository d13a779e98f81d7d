// The remembered matches of fetch conditions.
#include "match_cache.h"

#include <algorithm>

namespace Stratyx::detail {

namespace {
// Keeps a short list that find searches from the front and remember keeps free of other versions
// and of repeated conditions.
constexpr size_t kEntries = 8;
} // namespace

// The pointer leads into entries_, so use or copy the rows before the next remember, which erases
// and appends.
const std::vector<int64_t> *MatchCache::find(const DataVersion &version, int entity,
                                             const CompiledCondition &condition) const {
    for (const auto &entry : entries_)
        if (entry.version == version && entry.entity == entity && entry.condition.sql == condition.sql &&
            entry.condition.binds == condition.binds)
            return &entry.rows;
    return nullptr;
}

void MatchCache::remember(const DataVersion &version, int entity, const CompiledCondition &condition,
                          std::vector<int64_t> rows) {
    std::erase_if(entries_, [&](const Entry &entry) {
        return !(entry.version == version) ||
               (entry.entity == entity && entry.condition.sql == condition.sql &&
                entry.condition.binds == condition.binds);
    });
    // Appending keeps the list in order of insertion, and find does not move an entry, so a ninth
    // condition at one version pushes out the first one remembered.
    if (entries_.size() >= kEntries)
        entries_.erase(entries_.begin());
    entries_.push_back({version, entity, condition, std::move(rows)});
}

} // namespace Stratyx::detail
