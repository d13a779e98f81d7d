// Key paths resolved against the model: each step is an attribute (last only) or a relationship.
// Unknown keys throw the invalid-argument exception; they are code errors.
#pragma once

#include <Stratyx/model.h>

#include <string_view>
#include <vector>

namespace Stratyx::detail {

struct PathStep {
    int entity = -1;       // the entity this step reads from
    int attribute = -1;    // index in that entity's attributes, or -1
    int relationship = -1; // index in that entity's relationships, or -1

    const EntityDescription &description(const ManagedObjectModel &model) const {
        return model.entities()[static_cast<size_t>(entity)];
    }
    const AttributeDescription &attributeDescription(const ManagedObjectModel &model) const {
        return description(model).attributes()[static_cast<size_t>(attribute)];
    }
    const RelationshipDescription &relationshipDescription(const ManagedObjectModel &model) const {
        return description(model).relationships()[static_cast<size_t>(relationship)];
    }
};

std::vector<PathStep> resolveKeyPath(const ManagedObjectModel &model, int entity, std::string_view keyPath);

// Index of the first to-many step, or -1.
int firstToMany(const ManagedObjectModel &model, const std::vector<PathStep> &steps);

} // namespace Stratyx::detail
