// The persistent store coordinator: one model, at most one SQLite store file, one connection shared by
// every context attached to it.
//
// Invariants: the model is validated and frozen when the coordinator is made. A store is added only
// when the file is new, empty, or was made by this same model; otherwise the add fails with 134100 and
// the file is left byte for byte as it was. Without a store every fetch and save fails with
// StratyxErrorDomain code 2. The connection is used under the coordinator's own lock, so contexts on
// different queues may fetch and save at the same time.
#pragma once

#include <Stratyx/model.h>
#include <Stratyx/object_id.h>

#include <foundation/result.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Stratyx {

namespace detail {
class SqliteStore;
class Schema;
} // namespace detail
class StoreHooks;

class PersistentStoreCoordinator : public std::enable_shared_from_this<PersistentStoreCoordinator> {
public:
    // Throws the invalid-argument exception for a model that does not validate.
    static std::shared_ptr<PersistentStoreCoordinator> make(ManagedObjectModel model);
    ~PersistentStoreCoordinator();

    const ManagedObjectModel &managedObjectModel() const { return model_; }

    // Opens (creating when missing) the SQLite file at a host path. A second add fails: one store only.
    platform::Status addSQLiteStore(const std::string &path);
    bool hasStore() const;
    // The store's identifier, kept in the file (empty without a store).
    std::string storeUUID() const;

    // The permanent identifier for a URI of this store, or none (temporary, foreign or malformed URI).
    std::optional<ManagedObjectID> managedObjectIDForURIRepresentation(std::string_view uri) const;

    // Test seams (see testing/support/stratyx): consulted on every save and fetch.
    void addHooks(std::shared_ptr<StoreHooks> hooks);
    void removeHooks(const std::shared_ptr<StoreHooks> &hooks);

    // For the library's own contexts.
    detail::SqliteStore *store() const;
    const detail::Schema &schema() const;
    // The store's identifier as shared by its object identifiers (an empty text without a store).
    std::shared_ptr<const std::string> storeIdentity() const;
    std::vector<std::shared_ptr<StoreHooks>> hooks() const;

private:
    explicit PersistentStoreCoordinator(ManagedObjectModel model);

    struct State;
    const ManagedObjectModel model_;
    std::unique_ptr<State> state_;
};

} // namespace Stratyx
