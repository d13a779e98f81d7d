// Key path resolution.
#include "key_path.h"

#include "invalid_argument.h"

namespace Stratyx::detail {

// Splits a dotted path into keys and resolves them left to right, trying attributes before
// relationships and letting each relationship's destination become the entity for the next key.
// firstToMany then scans the finished steps. With a to-one "author", the path "author.name" gives
// a relationship step on the start entity and an attribute step on its destination.
std::vector<PathStep> resolveKeyPath(const ManagedObjectModel &model, int entity, std::string_view keyPath) {
    std::vector<PathStep> steps;
    std::string_view rest = keyPath;
    int current = entity;
    while (true) {
        size_t dot = rest.find('.');
        std::string_view key = rest.substr(0, dot);
        const EntityDescription &description = model.entities()[static_cast<size_t>(current)];
        PathStep step;
        step.entity = current;
        step.attribute = description.attributeIndex(key);
        if (step.attribute < 0)
            step.relationship = description.relationshipIndex(key);
        if (step.attribute < 0 && step.relationship < 0)
            invalidArgument("unknown key \"" + std::string(key) + "\" of entity " + description.name() +
                            " in key path \"" + std::string(keyPath) + "\"");
        steps.push_back(step);
        if (dot == std::string_view::npos)
            break;
        if (step.attribute >= 0)
            invalidArgument("key path \"" + std::string(keyPath) + "\" continues past an attribute");
        // Relies on a model that validate() accepts: there the destination entity exists, so the
        // index used on the next turn is not -1.
        current = model.entityIndex(step.relationshipDescription(model).destinationEntity);
        rest = rest.substr(dot + 1);
    }
    return steps;
}

int firstToMany(const ManagedObjectModel &model, const std::vector<PathStep> &steps) {
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].relationship >= 0 && steps[i].relationshipDescription(model).toMany)
            return static_cast<int>(i);
    return -1;
}

} // namespace Stratyx::detail
