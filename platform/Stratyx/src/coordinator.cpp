// The coordinator: the frozen model, its table layout, the store and the test hooks.
#include <Stratyx/coordinator.h>
#include <Stratyx/errors.h>
#include <Stratyx/hooks.h>

#include "object_id_core.h"
#include "schema.h"
#include "sqlite_store.h"

#include <algorithm>
#include <atomic>
#include <charconv>

namespace Stratyx {

// Ties one model to at most one SQLite store and gives contexts access to both. The table layout
// is built from the model at construction; a store opened later is published through an atomic
// pointer, so readers reach it without the mutex, while adding a store or touching the hooks takes
// it. Identifier texts are turned back into identifiers only when they name this store, an entity
// of the model and a positive row.
struct PersistentStoreCoordinator::State {
    explicit State(const ManagedObjectModel &model) : schema(model) {}
    detail::Schema schema;
    std::mutex mutex; // guards owned, uuid and hooks while they change
    std::unique_ptr<detail::SqliteStore> owned;
    std::atomic<detail::SqliteStore *> store{nullptr};
    std::vector<std::shared_ptr<StoreHooks>> hooks;
};

// Validation comes first because the constructor derives the table layout from the model straight
// away.
std::shared_ptr<PersistentStoreCoordinator> PersistentStoreCoordinator::make(ManagedObjectModel model) {
    model.validate();
    return std::shared_ptr<PersistentStoreCoordinator>(new PersistentStoreCoordinator(std::move(model)));
}

// The layout is built from model_, not from the moved-out parameter, so model_ has to be declared
// before state_.
PersistentStoreCoordinator::PersistentStoreCoordinator(ManagedObjectModel model)
    : model_(std::move(model)), state_(std::make_unique<State>(model_)) {}

PersistentStoreCoordinator::~PersistentStoreCoordinator() = default;

// The mutex stays locked across the open, so two concurrent calls cannot both find owned empty and
// open a store each.
platform::Status PersistentStoreCoordinator::addSQLiteStore(const std::string &path) {
    std::lock_guard lock(state_->mutex);
    if (state_->owned)
        return platform::Error::make(kStratyxErrorDomain, kNoStoreError,
                                     "The coordinator already has a store.");
    PLATFORM_TRY_ASSIGN(state_->owned, detail::SqliteStore::open(path, state_->schema));
    // The release store pairs with the acquire load in store(): a thread that sees the pointer
    // also sees the finished SqliteStore behind it.
    state_->store.store(state_->owned.get(), std::memory_order_release);
    return {};
}

bool PersistentStoreCoordinator::hasStore() const { return store() != nullptr; }

detail::SqliteStore *PersistentStoreCoordinator::store() const {
    return state_->store.load(std::memory_order_acquire);
}

const detail::Schema &PersistentStoreCoordinator::schema() const { return state_->schema; }

std::string PersistentStoreCoordinator::storeUUID() const { return *storeIdentity(); }

// Before a store is added this answers a shared empty string instead of null, so callers can
// dereference the result at once.
std::shared_ptr<const std::string> PersistentStoreCoordinator::storeIdentity() const {
    static const auto none = std::make_shared<const std::string>();
    detail::SqliteStore *s = store();
    return s ? s->uuid() : none;
}

// After the scheme, "U1/Person/7" splits into store U1, entity Person and row 7. A different
// store, an unknown entity or a malformed row gives nullopt.
std::optional<ManagedObjectID>
PersistentStoreCoordinator::managedObjectIDForURIRepresentation(std::string_view uri) const {
    std::string_view scheme = detail::kURIScheme;
    auto identity = storeIdentity();
    const std::string &uuid = *identity;
    if (uuid.empty() || !uri.starts_with(scheme))
        return std::nullopt;
    uri.remove_prefix(scheme.size());
    size_t slash = uri.find('/');
    if (slash == std::string_view::npos || uri.substr(0, slash) != uuid)
        return std::nullopt;
    uri.remove_prefix(slash + 1);
    slash = uri.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    std::string_view entity = uri.substr(0, slash);
    std::string_view digits = uri.substr(slash + 1);
    int64_t row = 0;
    // from_chars stops quietly at the first character that is no digit, so the end is compared
    // too: "7x" parses as 7 but is refused, as are "0", "-3" and a number too large for int64_t.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), row);
    if (ec != std::errc() || end != digits.data() + digits.size() || row <= 0 ||
        model_.entityIndex(entity) < 0)
        return std::nullopt;
    return detail::makePermanentID(std::string(entity), identity, row);
}

void PersistentStoreCoordinator::addHooks(std::shared_ptr<StoreHooks> hooks) {
    std::lock_guard lock(state_->mutex);
    state_->hooks.push_back(std::move(hooks));
}

void PersistentStoreCoordinator::removeHooks(const std::shared_ptr<StoreHooks> &hooks) {
    std::lock_guard lock(state_->mutex);
    // Erases each entry equal to the pointer, so hooks that were added twice are gone after one
    // call.
    std::erase(state_->hooks, hooks);
}

// Returns a copy, so callers run the hooks without holding the mutex and a hook may itself add or
// remove hooks. A copy taken before a removal still contains the removed entry.
std::vector<std::shared_ptr<StoreHooks>> PersistentStoreCoordinator::hooks() const {
    std::lock_guard lock(state_->mutex);
    return state_->hooks;
}

} // namespace Stratyx
