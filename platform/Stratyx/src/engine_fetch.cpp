// Fetches: the file's rows overlaid with this context's registered objects, then sorted and cut.
#include "attribute_values.h"
#include "context_engine.h"
#include "invalid_argument.h"
#include "object_id_core.h"
#include "predicate_sql.h"

#include <Stratyx/hooks.h>

#include <algorithm>
#include <limits>

namespace Stratyx::detail {

// Answers fetches by joining the store's rows with the objects this context already has. collect()
// does the work for objects, identifiers and counts: the predicate is applied to the file as a
// compiled condition and to loaded objects in memory, and rows judged in memory are left out of
// the file's answer. Both parts are merged in row order, then sorted, and cut by offset and limit
// last. The path walkers that supply sort keys load objects as they go.
ManagedObject::Ref ContextEngine::objectAt(ManagedObject &object, const std::vector<PathStep> &steps) {
    ManagedObject::Ref current = object.shared();
    for (const auto &step : steps) {
        if (step.attribute >= 0 ||
            state(*current).entity->relationships()[static_cast<size_t>(step.relationship)].toMany)
            invalidArgument("key path does not lead to a to-one");
        auto next = related(*current, step.relationship);
        // A nil to-one along the path ends the walk with null, which valueAt() turns into a nil
        // value, not an error.
        if (next.empty())
            return nullptr;
        current = next.front();
    }
    return current;
}

std::optional<platform::Value> ContextEngine::valueAt(ManagedObject &object,
                                                      const std::vector<PathStep> &steps) {
    if (steps.empty() || steps.back().attribute < 0)
        invalidArgument("key path does not end in an attribute");
    // For "department.name" the prefix is the one step to the department, and the attribute is
    // read there. A path of one step has an empty prefix and reads from the object itself.
    std::vector<PathStep> prefix(steps.begin(), steps.end() - 1);
    ManagedObject::Ref owner = objectAt(object, prefix);
    return owner ? attribute(*owner, steps.back().attribute) : std::nullopt;
}

platform::Result<std::vector<ManagedObject::Ref>> ContextEngine::collect(const FetchRequest &request) {
    checkQueue();
    if (!coordinator_)
        invalidArgument("fetch in a context without a coordinator");
    const ManagedObjectModel &model = coordinator_->managedObjectModel();
    int entity = model.entityIndex(request.entityName);
    if (entity < 0)
        invalidArgument("unknown entity \"" + request.entityName + "\"");
    PLATFORM_TRY(storeReady());
    // The hooks are asked before anything is read, and the first one that gives a code decides the
    // error.
    for (const auto &hooks : coordinator_->hooks())
        if (auto code = hooks->fetchFailure(request.entityName))
            return sqliteError(*code, "injected fetch failure");
    const Predicate predicate = request.predicate.value_or(Predicate());
    CompiledCondition condition = compileCondition(schema(), entity, predicate);
    std::vector<std::vector<PathStep>> sortPaths;
    for (const auto &sort : request.sortDescriptors) {
        // Paths are resolved before any row is read, so a sort path that ends in a relationship is
        // reported even if nothing matches.
        sortPaths.push_back(resolveKeyPath(model, entity, sort.keyPath));
        if (sortPaths.back().back().attribute < 0)
            invalidArgument("sort key path \"" + sort.keyPath + "\" does not end in an attribute");
    }

    // Registered objects with values of their own are judged by those values, never by the file, so
    // the file's copies of their rows are stepped over without being decoded. Matches are kept with
    // their place in row order (temporary ones last, by creation).
    using BaseKey = std::pair<int64_t, uint64_t>;
    std::vector<std::pair<BaseKey, ManagedObject::Ref>> ordered;
    std::vector<int64_t> judged;
    // Strong references are gathered before the judging starts, because following a relationship
    // can register more objects in the map being walked.
    std::vector<ManagedObject::Ref> candidates;
    candidates.reserve(registered_[static_cast<size_t>(entity)].size());
    registered_[static_cast<size_t>(entity)].forEach(
        [&](const IdentityKey &, const std::weak_ptr<ManagedObject> &weak) {
            if (auto object = weak.lock())
                candidates.push_back(std::move(object));
        });
    for (const auto &object : held_) // the inserted ones, which no map holds
        if (const ObjectState &s = state(*object);
            s.entityIndex == entity && s.id.isTemporaryID() &&
            s.id.core()->insertedBy.load(std::memory_order_relaxed) == this)
            candidates.push_back(object);
    MemoryPredicate matches(model, entity, predicate, *this);
    for (auto &object : candidates) {
        const ObjectState &s = state(*object);
        // Plain faults are left to the file. Deleted ones go on, loaded or not, because their row
        // has to be put into judged or the file would still return it.
        if (!s.loaded && !s.deleted && !s.deletedElsewhere)
            continue;
        const int64_t row = s.id.row();
        // Row 0 means a temporary identifier, which has no copy in the file to step over.
        if (row)
            judged.push_back(row);
        if (s.deleted || s.deletedElsewhere)
            continue;
        // Moved, not copied: a reference count touched per object costs a fence each.
        if (matches(*object))
            ordered.emplace_back(
                BaseKey(row ? row : std::numeric_limits<int64_t>::max(), s.id.core()->tempNumber),
                std::move(object));
    }
    std::sort(judged.begin(), judged.end());

    std::vector<Row> rows;
    {
        std::lock_guard lock(store()->mutex());
        PLATFORM_TRY_ASSIGN(rows, readMatches(*store(), entity, condition, judged));
    }

    // The file's rows come in row order, so they merge with the sorted matches.
    auto byBaseKey = [](const auto &a, const auto &b) { return a.first < b.first; };
    std::sort(ordered.begin(), ordered.end(), byBaseKey);
    // Kept as a count, not an iterator, because the reserve that follows may move the elements.
    const auto registeredEnd = static_cast<std::ptrdiff_t>(ordered.size());
    ordered.reserve(ordered.size() + rows.size());
    auto uuid = coordinator_->storeIdentity();
    for (const auto &row : rows) {
        // Finds the registered fault for this row or makes a new object, so a row never gets a
        // second live object in this context.
        ManagedObject::Ref object = objectFor(makePermanentID(request.entityName, uuid, row.pk), true);
        // A fault passed over above may have been loaded since, when the predicate followed a
        // relationship to it; it then keeps the values it has.
        if (!state(*object).loaded)
            apply(*object, row);
        ordered.emplace_back(BaseKey(row.pk, 0), std::move(object));
    }
    rows.clear();
    // Needs both halves sorted: matches at rows 2 and 8 and file rows 3 and 5 become 2, 3, 5, 8.
    std::inplace_merge(ordered.begin(), ordered.begin() + registeredEnd, ordered.end(), byBaseKey);
    std::vector<ManagedObject::Ref> results;
    results.reserve(ordered.size());
    for (auto &entry : ordered)
        results.push_back(std::move(entry.second));
    ordered.clear();

    if (!sortPaths.empty()) {
        // Keys in one table, a row per result, read once; the sort moves only row numbers.
        const size_t width = sortPaths.size();
        // The keys of result i start at i * width: with two sort paths, result 3 has its keys at 6
        // and 7.
        std::vector<std::optional<platform::Value>> keys;
        keys.reserve(results.size() * width);
        for (const auto &object : results)
            for (const auto &path : sortPaths)
                keys.push_back(valueAt(*object, path));
        std::vector<size_t> order(results.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // The sort is stable, so results with equal keys stay in row order and repeated fetches of
        // unchanged data agree.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            for (size_t k = 0; k < width; ++k) {
                int c = compareKept(keys[a * width + k], keys[b * width + k]);
                // The first key that differs decides, and a descending one turns the comparison
                // round. Equal keys pass to the next descriptor.
                if (c != 0)
                    return request.sortDescriptors[k].ascending ? c < 0 : c > 0;
            }
            return false;
        });
        std::vector<ManagedObject::Ref> sorted;
        sorted.reserve(results.size());
        for (size_t i : order)
            sorted.push_back(std::move(results[i]));
        results = std::move(sorted);
    }
    // Clamped, so an offset past the end gives an empty result: offset 10 of 4 results erases 4.
    size_t offset = std::min(request.fetchOffset, results.size());
    results.erase(results.begin(), results.begin() + static_cast<std::ptrdiff_t>(offset));
    // A limit of 0 means no limit. With 10 results, offset 8 and limit 5, the 2 that are left are
    // returned.
    if (request.fetchLimit && results.size() > request.fetchLimit)
        results.resize(request.fetchLimit);
    return results;
}

platform::Result<std::vector<ManagedObject::Ref>> ContextEngine::fetchObjects(const FetchRequest &request) {
    return collect(request);
}

platform::Result<std::vector<ManagedObjectID>> ContextEngine::fetchIDs(const FetchRequest &request) {
    PLATFORM_TRY_ASSIGN(auto objects, collect(request));
    std::vector<ManagedObjectID> ids;
    for (const auto &object : objects)
        ids.push_back(object->objectID());
    return ids;
}

// Counts what a fetch would return, so offset and limit apply: 10 matches with a limit of 5 count
// as 5. The objects are built for it as well.
platform::Result<size_t> ContextEngine::count(const FetchRequest &request) {
    PLATFORM_TRY_ASSIGN(auto objects, collect(request));
    return objects.size();
}

} // namespace Stratyx::detail
