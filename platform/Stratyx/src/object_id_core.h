// The shared core behind copies of one object identifier.
//
// Invariants: entity and store never change; the row is 0 while temporary and is published once, at
// the first save, with release ordering, so a reader on another thread sees either 0 or the final row.
// The pending row is private to the saving context until then.
#pragma once

#include <Stratyx/object_id.h>

#include <atomic>
#include <memory>
#include <string>

namespace Stratyx {

class ManagedObject;
using StoreIdentity = std::shared_ptr<const std::string>;

struct ManagedObjectID::Core {
    Core(std::string entity, StoreIdentity store, int64_t r, uint64_t temp)
        : entityName(std::move(entity)), storeUUID(std::move(store)), row(r), tempNumber(temp) {}
    const std::string entityName;
    const StoreIdentity storeUUID; // shared by every identifier of one store (never null)
    std::atomic<int64_t> row;
    const uint64_t tempNumber; // 0 for identifiers made permanent from the start
    // The row a save in progress gave this object; read and written only on the saving context's queue,
    // and published into `row` after COMMIT.
    int64_t pendingRow = 0;
    // While temporary: the context engine that inserted the object (compared only, on any thread)
    // and the object itself (read only on that engine's queue). A temporary identifier is found
    // through these, with no table to search.
    std::atomic<const void *> insertedBy{nullptr};
    ManagedObject *inserted = nullptr;
};

namespace detail {
inline constexpr const char *kURIScheme = "x-stratyx://";
ManagedObjectID makePermanentID(std::string entity, StoreIdentity store, int64_t row);
ManagedObjectID makeTemporaryID(std::string entity, StoreIdentity store);
} // namespace detail

} // namespace Stratyx
