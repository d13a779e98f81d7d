// Fetch requests: an entity, an optional predicate, sort descriptors, offset and limit, and what the
// fetch answers (objects, object identifiers, or a count).
#pragma once

#include <Stratyx/predicate.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Stratyx {

struct SortDescriptor {
    std::string keyPath; // an attribute, or a key path over to-ones ending in an attribute
    bool ascending = true;
};

enum class FetchResultType { Objects, ObjectIDs, Count };

struct FetchRequest {
    FetchRequest() = default;
    explicit FetchRequest(std::string entity) : entityName(std::move(entity)) {}

    std::string entityName;
    std::optional<Predicate> predicate;
    std::vector<SortDescriptor> sortDescriptors;
    size_t fetchLimit = 0; // 0: no limit
    size_t fetchOffset = 0;
    FetchResultType resultType = FetchResultType::Objects;
    // Off for requests whose results are only deleted. A hint: the row is read for the predicate anyway,
    // so the store keeps its values either way.
    bool includesPropertyValues = true;
};

} // namespace Stratyx
