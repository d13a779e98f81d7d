// Evaluating a predicate on one object in memory, with the same meaning as its SQL form.
#pragma once

#include <Stratyx/managed_object.h>
#include <Stratyx/predicate.h>

#include <optional>
#include <vector>

namespace Stratyx::detail {

// How the evaluator reads an object's current values (loading it when needed).
class RecordReader {
public:
    virtual ~RecordReader() = default;
    virtual std::optional<platform::Value> attribute(ManagedObject &object, int index) = 0;
    // The destination of a to-one (zero or one object) or the members of a to-many.
    virtual std::vector<ManagedObject::Ref> related(ManagedObject &object, int relationship) = 0;
};

bool evaluate(const ManagedObjectModel &model, int entity, const Predicate &predicate, ManagedObject &object,
              RecordReader &reader);

} // namespace Stratyx::detail
