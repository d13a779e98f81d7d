// The right-hand side of a comparison checked against what the key path ends in: a kept attribute
// value, a record identifier, or nil. Shared by the SQL compiler and the in-memory evaluator so both
// accept and reject exactly the same predicates.
#pragma once

#include "key_path.h"

#include <Stratyx/predicate.h>

#include <foundation/value.h>

#include <optional>
#include <string>
#include <vector>

namespace Stratyx::detail {

// What a key path ends in: an attribute, or records of an entity (a to-one, or a to-many's members).
struct Target {
    const EntityDescription *entity = nullptr;       // of the attribute
    const AttributeDescription *attribute = nullptr; // or null for records
    std::string recordEntity;                        // for records
};

struct Comparand {
    std::optional<platform::Value> value; // attribute targets; nil when empty
    ManagedObjectID record;               // record targets; empty for nil
    bool isNil() const { return !value && !record; }
};

Target targetOf(const ManagedObjectModel &model, const PathStep &last);
// Throws the invalid-argument exception for an unset variable or a value of the wrong type.
Comparand comparand(const Target &target, const Operand &operand);
// Attribute targets of ordering comparisons must be ordered types.
void requireOrdered(const Target &target, Predicate::Op op);

// An anyEq key path split at its one to-many: the to-many's members are compared through the steps
// after it (none: the members themselves).
struct AnyEqPath {
    std::vector<PathStep> steps;
    int manyAt = -1;
    std::vector<PathStep> tail; // the steps after the to-many
    Target target;
    const PathStep &many() const { return steps[static_cast<size_t>(manyAt)]; }
};
// Throws the invalid-argument exception for a path with no to-many or with two.
AnyEqPath resolveAnyEqPath(const ManagedObjectModel &model, int entity, const std::string &keyPath);

} // namespace Stratyx::detail
