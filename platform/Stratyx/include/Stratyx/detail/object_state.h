// What an object keeps: its identity, its loaded values, and which of them are unsaved changes. Not
// an interface: it sits here only so that every object holds its state inline, in its own
// allocation, which a pass over many objects reads with one cache miss fewer per object.
//
// Invariants: attributes and to-one slots are valid once `loaded`; a to-many slot is valid once its
// own `loaded` is set (members are read on first use). A `changed` flag marks a value that differs
// from the store by this context's own doing; merges never overwrite such a value.
#pragma once

#include <Stratyx/model.h>
#include <Stratyx/object_id.h>

#include <foundation/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Stratyx {
class ManagedObjectContext;
} // namespace Stratyx

namespace Stratyx::detail {

class ContextEngine;

// Which attributes hold unsaved changes: a bit each, the first 64 inline (an entity rarely has more),
// so a new object asks for no block of its own for them.
class ChangeFlags {
public:
    void assign(size_t count, bool changed) {
        size_ = count;
        first_ = changed ? ~uint64_t{0} : 0;
        rest_.assign(count > 64 ? (count - 64 + 63) / 64 : 0, changed ? ~uint64_t{0} : 0);
    }
    size_t size() const { return size_; }
    bool operator[](size_t i) const { return (word(i) >> (i % 64)) & 1; }
    void set(size_t i) { (i < 64 ? first_ : rest_[(i - 64) / 64]) |= uint64_t{1} << (i % 64); }
    bool any() const {
        for (size_t i = 0; i < size_; ++i)
            if ((*this)[i])
                return true;
        return false;
    }

private:
    uint64_t word(size_t i) const { return i < 64 ? first_ : rest_[(i - 64) / 64]; }
    size_t size_ = 0;
    uint64_t first_ = 0;
    std::vector<uint64_t> rest_;
};

struct RelationshipSlot {
    bool loaded = false;
    bool changed = false;
    std::vector<ManagedObjectID> ids; // a to-one holds zero or one
};

struct ObjectState {
    int entityIndex = -1;
    const EntityDescription *entity = nullptr;
    ContextEngine *engine = nullptr; // null once the object has left its context
    std::weak_ptr<ManagedObjectContext> context;
    ManagedObjectID id;
    bool loaded = false;
    bool inserted = false;
    bool deleted = false;
    bool deletedElsewhere = false; // its row went away in another context's save
    size_t heldAt = kNotHeld;      // its place among the context's held objects
    static constexpr size_t kNotHeld = ~size_t{0};
    std::vector<std::optional<platform::Value>> attributes;
    ChangeFlags attributeChanged;
    std::vector<RelationshipSlot> relationships;

    bool hasValueChanges() const {
        if (attributeChanged.any())
            return true;
        for (const auto &slot : relationships)
            if (slot.changed)
                return true;
        return false;
    }
    bool hasChanges() const { return inserted || deleted || hasValueChanges(); }
};

} // namespace Stratyx::detail
