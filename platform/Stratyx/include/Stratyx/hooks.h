// Seams for tests: a hook set attached to a coordinator is asked before every save and fetch whether
// that operation should fail, and told about every save and merge. Production code attaches none.
#pragma once

#include <Stratyx/object_id.h>

#include <optional>
#include <string>
#include <vector>

namespace Stratyx {

class ManagedObjectContext;

// The object identifiers one save wrote, as its did-save notification carries them.
struct SaveChanges {
    std::vector<ManagedObjectID> inserted;
    std::vector<ManagedObjectID> updated;
    std::vector<ManagedObjectID> deleted;
};

class StoreHooks {
public:
    virtual ~StoreHooks() = default;
    // A SQLite result code that the save about to run fails with, or none.
    virtual std::optional<int> saveFailure() { return std::nullopt; }
    // A SQLite result code that a fetch of the entity about to run fails with, or none.
    virtual std::optional<int> fetchFailure(const std::string &entityName) {
        (void)entityName;
        return std::nullopt;
    }
    // Called on the merging context's queue after it merged another context's save.
    virtual void didMerge(const ManagedObjectContext &context, const SaveChanges &changes) {
        (void)context;
        (void)changes;
    }
};

} // namespace Stratyx
