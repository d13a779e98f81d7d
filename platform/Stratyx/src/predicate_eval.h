// Evaluating a predicate on one object in memory, with the same meaning as its SQL form.
#pragma once

#include <Stratyx/managed_object.h>
#include <Stratyx/predicate.h>

#include <memory>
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
    // The identifier of the object related() gives for a to-one, or none; without making that object.
    virtual ManagedObjectID destinationID(ManagedObject &object, int relationship) {
        auto destination = related(object, relationship);
        return destination.empty() ? ManagedObjectID() : destination.front()->objectID();
    }
};

// One predicate tested on many objects of one entity, as a fetch does: each comparison resolves its
// key path and checks its operands the first time it runs and reuses them for every later object,
// so a bad key or operand throws the invalid-argument exception at the first object it is tested on.
// The predicate must outlive it.
class MemoryPredicate {
public:
    MemoryPredicate(const ManagedObjectModel &model, int entity, const Predicate &predicate,
                    RecordReader &reader);
    ~MemoryPredicate();
    MemoryPredicate(const MemoryPredicate &) = delete;
    MemoryPredicate &operator=(const MemoryPredicate &) = delete;

    bool operator()(ManagedObject &object);

private:
    class Evaluator;
    const Predicate &predicate_;
    const int entity_;
    std::unique_ptr<Evaluator> evaluator_;
};

} // namespace Stratyx::detail
