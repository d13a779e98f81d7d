// Object identifiers and their URI form.
#include "object_id_core.h"

namespace Stratyx {

namespace {
// entityName() returns a reference, so an identifier without a core needs a string that outlives
// the call.
const std::string kNoEntity;
// Starts at 1 because a tempNumber of 0 belongs to identifiers that were permanent from the start.
std::atomic<uint64_t> nextTemporary{1};
} // namespace

const std::string &ManagedObjectID::entityName() const { return core_ ? core_->entityName : kNoEntity; }

// The acquire load pairs with the release store that publishes the row. A result of 0 covers both
// a null identifier and a temporary one.
int64_t ManagedObjectID::row() const { return core_ ? core_->row.load(std::memory_order_acquire) : 0; }

bool ManagedObjectID::isTemporaryID() const { return core_ && row() == 0; }

std::string ManagedObjectID::URIRepresentation() const {
    if (!core_)
        return {};
    std::string uri = detail::kURIScheme;
    // The 24 extra characters cover the separators, at most three, and the longest 64-bit number,
    // which takes 20.
    uri.reserve(uri.size() + core_->storeUUID->size() + core_->entityName.size() + 24);
    if (isTemporaryID())
        return uri.append("/")
            .append(core_->entityName)
            .append("/t")
            .append(std::to_string(core_->tempNumber));
    return uri.append(*core_->storeUUID)
        .append("/")
        .append(core_->entityName)
        .append("/")
        .append(std::to_string(row()));
}

// Copies share a core and match at once. Separate cores match only by a nonzero row, so two
// different temporary identifiers are never equal.
bool ManagedObjectID::operator==(const ManagedObjectID &other) const {
    if (core_ == other.core_)
        return true;
    if (!core_ || !other.core_)
        return false;
    int64_t a = row(), b = other.row();
    return a != 0 && a == b && core_->entityName == other.core_->entityName &&
           (core_->storeUUID == other.core_->storeUUID || *core_->storeUUID == *other.core_->storeUUID);
}

// Permanent identifiers hash by value, since equal ones may have separate cores. The store is left
// out, so the same entity and row in two stores collide and operator== tells them apart.
size_t ManagedObjectID::hash() const {
    if (!core_)
        return 0;
    int64_t r = row();
    if (r == 0)
        return std::hash<const void *>()(core_.get());
    return std::hash<std::string>()(core_->entityName) ^ (std::hash<int64_t>()(r) * 31u);
}

namespace detail {

ManagedObjectID makePermanentID(std::string entity, StoreIdentity store, int64_t row) {
    return ManagedObjectID(
        std::make_shared<ManagedObjectID::Core>(std::move(entity), std::move(store), row, 0));
}

ManagedObjectID makeTemporaryID(std::string entity, StoreIdentity store) {
    return ManagedObjectID(std::make_shared<ManagedObjectID::Core>(
        std::move(entity), std::move(store), 0, nextTemporary.fetch_add(1, std::memory_order_relaxed)));
}

} // namespace detail
} // namespace Stratyx
