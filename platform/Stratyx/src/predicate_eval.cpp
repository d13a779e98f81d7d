// Predicates in memory.
#include "predicate_eval.h"

#include "attribute_values.h"
#include "comparand.h"
#include "invalid_argument.h"
#include "key_path.h"

#include <deque>

namespace Stratyx::detail {

namespace {

// Holds an attribute's value or a to-one's identifier, depending on where the key path ends. When
// both are empty the result is nil.
struct Scalar {
    std::optional<platform::Value> value;
    ManagedObjectID record;
};

} // namespace

// Walks the predicate tree for one object at a time and keeps the resolved comparisons between
// objects. They are found again by node address, so the predicate tree must stay alive and in
// place as long as the evaluator does.
class MemoryPredicate::Evaluator {
public:
    Evaluator(const ManagedObjectModel &model, RecordReader &reader) : model_(model), reader_(reader) {}

    bool test(const Predicate &p, ManagedObject &object, int entity) {
        using Op = Predicate::Op;
        switch (p.op()) {
        case Op::True:
            return true;
        case Op::AllOf:
            // Stops at the first false child, so a bad key path in a later child goes unnoticed
            // until an object gets that far. An empty list falls through to true.
            for (const auto &c : p.children())
                if (!test(c, object, entity))
                    return false;
            return true;
        case Op::AnyOf:
            for (const auto &c : p.children())
                if (test(c, object, entity))
                    return true;
            return false;
        case Op::Not:
            // Plain negation is enough because each test gives only true or false, with no third
            // state for nil.
            return !test(p.children().front(), object, entity);
        case Op::AnyEq:
            return anyEq(p, object, entity);
        case Op::CountEq:
            return countEq(p, object, entity);
        default:
            break;
        }
        Comparison &comparison = comparisonFor(p, entity);
        std::optional<Scalar> value = scalar(object, comparison.steps, 0);
        // A path cut short by a nil to-one becomes an empty Scalar, so it compares just like a nil
        // value at the end of the path.
        return compare(p.op(), value ? *value : Scalar{}, comparison, p.operands());
    }

private:
    // A comparison's resolved key path, and its operands once they have passed their checks.
    struct Comparison {
        const Predicate *predicate = nullptr;
        std::vector<PathStep> steps;
        Target target;
        // Set once the operands have been converted. IsNil and NotNil return before that step and
        // leave it false.
        bool checked = false;
        std::vector<Comparand> comparands; // every operand for `in`, else the first
    };

    // Resolves a key path the first time its node is met and returns the stored entry afterwards.
    Comparison &comparisonFor(const Predicate &p, int entity) {
        for (auto &known : comparisons_)
            if (known.predicate == &p)
                return known;
        auto steps = resolveKeyPath(model_, entity, p.keyPath());
        // A to-many at any step is refused here, since a plain comparison needs a single value.
        if (firstToMany(model_, steps) >= 0)
            invalidArgument("key path \"" + p.keyPath() + "\" reaches a to-many: use anyEq or countEq");
        // Must come before the push_back below, which moves steps away.
        Target target = targetOf(model_, steps.back());
        comparisons_.push_back({&p, std::move(steps), std::move(target), false, {}});
        return comparisons_.back();
    }

    // The value at steps[from..] of `object`; a nil to-one on the way gives nil.
    std::optional<Scalar> scalar(ManagedObject &object, const std::vector<PathStep> &steps, size_t from) {
        ManagedObject *current = &object;
        // Owns the object that current points to. Without it the object could be released when
        // related goes out of scope at the end of each pass.
        ManagedObject::Ref hold;
        for (size_t i = from; i < steps.size(); ++i) {
            const PathStep &step = steps[i];
            if (step.attribute >= 0)
                return Scalar{reader_.attribute(*current, step.attribute), {}};
            // When the path ends in a to-one, only the identifier is needed, and destinationID can
            // supply it without making the object.
            if (i + 1 == steps.size()) {
                ManagedObjectID destination = reader_.destinationID(*current, step.relationship);
                return destination ? std::optional<Scalar>(Scalar{std::nullopt, std::move(destination)})
                                   : std::nullopt;
            }
            auto related = reader_.related(*current, step.relationship);
            if (related.empty())
                return std::nullopt;
            if (i + 1 == steps.size())
                return Scalar{std::nullopt, related.front()->objectID()};
            hold = related.front();
            current = hold.get();
        }
        return std::nullopt;
    }

    // The object whose to-many is at steps[manyAt], or nullptr through a nil to-one.
    ManagedObject::Ref owner(ManagedObject &object, const std::vector<PathStep> &steps, int manyAt) {
        ManagedObject::Ref current = object.shared();
        // Follows the to-one steps before the to-many: with manyAt 2 it follows steps 0 and 1, and
        // with manyAt 0 it returns the object itself.
        for (int i = 0; i < manyAt; ++i) {
            auto related = reader_.related(*current, steps[static_cast<size_t>(i)].relationship);
            if (related.empty())
                return nullptr;
            current = related.front();
        }
        return current;
    }

    // True when at least one member matches the operand. A nil to-one before the to-many means
    // there are no members, so the answer is false even for a nil operand.
    bool anyEq(const Predicate &p, ManagedObject &object, int entity) {
        AnyEqPath path = resolveAnyEqPath(model_, entity, p.keyPath());
        comparand(path.target, p.operands().front()); // rejects a wrong operand even when nothing is compared
        ManagedObject::Ref from = owner(object, path.steps, path.manyAt);
        if (!from)
            return false;
        // One entry serves the whole loop, so the operand is converted for the first member and
        // reused for the rest. Its steps stay empty because scalar() walks path.tail directly.
        Comparison comparison{nullptr, {}, path.target, false, {}};
        for (const auto &member : reader_.related(*from, path.many().relationship)) {
            // Without a tail the member itself is compared, by its identifier. With one, the walk
            // starts again from the member at step 0.
            std::optional<Scalar> value =
                path.tail.empty() ? std::optional<Scalar>(Scalar{std::nullopt, member->objectID()})
                                  : scalar(*member, path.tail, 0);
            if (compare(Predicate::Op::Eq, value ? *value : Scalar{}, comparison, p.operands()))
                return true;
        }
        return false;
    }

    bool countEq(const Predicate &p, ManagedObject &object, int entity) {
        auto steps = resolveKeyPath(model_, entity, p.keyPath());
        int manyAt = firstToMany(model_, steps);
        // Rejects both a path without a to-many and one that continues past it: a path of three
        // steps needs manyAt to be 2.
        if (manyAt != static_cast<int>(steps.size()) - 1)
            invalidArgument("countEq key path \"" + p.keyPath() + "\" does not end in a to-many");
        ManagedObject::Ref from = owner(object, steps, manyAt);
        // A nil to-one on the way counts as no members, so countEq with 0 is true for it.
        size_t count = from ? reader_.related(*from, steps.back().relationship).size() : 0;
        return static_cast<int64_t>(count) == p.count();
    }

    // Identifiers use operator==, under which two empty ones are equal, so a nil link equals an
    // operand whose record is empty.
    static bool equal(const Scalar &value, const Target &target, const Comparand &c) {
        if (target.attribute)
            return compareKept(value.value, c.value) == 0;
        return value.record == c.record;
    }

    static bool isNil(const Scalar &value) { return !value.value && !value.record; }

    bool compare(Predicate::Op op, const Scalar &value, Comparison &comparison,
                 const std::vector<Operand> &operands) {
        using Op = Predicate::Op;
        // The nil tests come first because isNil and notNil are built with no operands, and the
        // code below reads operands.front().
        if (op == Op::IsNil)
            return isNil(value);
        if (op == Op::NotNil)
            return !isNil(value);
        const Target &target = comparison.target;
        requireOrdered(target, op);
        if (!comparison.checked) {
            // Filled in a local list and stored only when each operand has passed. If one throws,
            // checked stays false and the next object tested throws again.
            std::vector<Comparand> comparands;
            if (op == Op::In)
                for (const auto &operand : operands)
                    comparands.push_back(comparand(target, operand));
            else
                comparands.push_back(comparand(target, operands.front()));
            comparison.comparands = std::move(comparands);
            comparison.checked = true;
        }
        if (op == Op::In) {
            for (const auto &c : comparison.comparands)
                if (equal(value, target, c))
                    return true;
            return false;
        }
        const Comparand &c = comparison.comparands.front();
        if (op == Op::Eq)
            return equal(value, target, c);
        // The exact opposite of Eq, so a nil value is unequal to any operand that is not nil.
        if (op == Op::Ne)
            return !equal(value, target, c);
        // An ordering with nil on either side is false. A nil value is thus neither below 5 nor at
        // least 5, and negating lt is not the same as ge.
        if (isNil(value) || c.isNil())
            return false;
        int order = compareKept(value.value, c.value);
        switch (op) {
        case Op::Lt:
            return order < 0;
        case Op::Le:
            return order <= 0;
        case Op::Gt:
            return order > 0;
        // Only Ge is left here, since the other operators have returned by now.
        default:
            return order >= 0;
        }
    }

    const ManagedObjectModel &model_;
    RecordReader &reader_;
    std::deque<Comparison> comparisons_; // few per predicate: a list beats a map; stable references
};

// Stores a reference to the predicate, and builds the evaluator once so that its resolved
// comparisons carry over from object to object.
MemoryPredicate::MemoryPredicate(const ManagedObjectModel &model, int entity, const Predicate &predicate,
                                 RecordReader &reader)
    : predicate_(predicate), entity_(entity), evaluator_(std::make_unique<Evaluator>(model, reader)) {}

// Defined here because the unique_ptr needs the complete Evaluator to delete it, and the header
// only declares that class.
MemoryPredicate::~MemoryPredicate() = default;

bool MemoryPredicate::operator()(ManagedObject &object) {
    return evaluator_->test(predicate_, object, entity_);
}

} // namespace Stratyx::detail
