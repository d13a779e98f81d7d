// Checking operands against key path targets.
#include "comparand.h"

#include "attribute_values.h"
#include "invalid_argument.h"

namespace Stratyx::detail {

// Resolves what a key path ends in and checks a predicate's operand against it, throwing through
// invalidArgument when the two do not fit. targetOf describes the last step as either an attribute
// or records of a destination entity, and comparand uses that description to turn an operand into
// a normalised value, an identifier or nil. resolveAnyEqPath splits a path at its single to-many
// and takes the target from the last step after it, or from the to-many itself when nothing
// follows.
Target targetOf(const ManagedObjectModel &model, const PathStep &last) {
    Target target;
    target.entity = &last.description(model);
    if (last.attribute >= 0)
        target.attribute = &last.attributeDescription(model);
    else
        target.recordEntity = last.relationshipDescription(model).destinationEntity;
    return target;
}

Comparand comparand(const Target &target, const Operand &operand) {
    if (const Variable *variable = operand.variable())
        invalidArgument("predicate variable $" + variable->name + " was not substituted");
    Comparand out;
    if (target.attribute) {
        if (target.attribute->type == AttributeType::Archived)
            invalidArgument("archived attribute " + target.attribute->name + " can only be tested for nil");
        if (operand.objectID())
            invalidArgument("a record compared with attribute " + target.attribute->name);
        // The operand can only be a constant here, as variables and identifiers were refused
        // above, so value() is not null. A null constant normalises to an empty value, which means
        // nil.
        out.value = normalise(*target.entity, *target.attribute, *operand.value());
        return out;
    }
    if (const ManagedObjectID *id = operand.objectID()) {
        // An empty identifier skips the entity check, since it has no entity to compare, and
        // stands for nil.
        if (*id && id->entityName() != target.recordEntity)
            invalidArgument("a record of " + id->entityName() + " compared with records of " +
                            target.recordEntity);
        out.record = *id;
        return out;
    }
    // Null is the one constant that fits a record target. It leaves `out` untouched, and isNil()
    // is then true.
    if (!operand.value()->isNull())
        invalidArgument("a value compared with records of " + target.recordEntity);
    return out;
}

void requireOrdered(const Target &target, Predicate::Op op) {
    bool ordering = op == Predicate::Op::Lt || op == Predicate::Op::Le || op == Predicate::Op::Gt ||
                    op == Predicate::Op::Ge;
    if (ordering && !target.attribute)
        invalidArgument("records have no order (lt/le/gt/ge on a relationship)");
}

AnyEqPath resolveAnyEqPath(const ManagedObjectModel &model, int entity, const std::string &keyPath) {
    AnyEqPath path;
    path.steps = resolveKeyPath(model, entity, keyPath);
    path.manyAt = firstToMany(model, path.steps);
    if (path.manyAt < 0)
        invalidArgument("anyEq key path \"" + keyPath + "\" has no to-many");
    // The tail starts just past the to-many. With three steps and manyAt = 1 it holds only step 2;
    // with manyAt = 2 it is empty and the members themselves are compared.
    path.tail.assign(path.steps.begin() + path.manyAt + 1, path.steps.end());
    if (firstToMany(model, path.tail) >= 0)
        invalidArgument("anyEq key path \"" + keyPath + "\" has two to-manys");
    path.target = targetOf(model, path.tail.empty() ? path.many() : path.tail.back());
    return path;
}

} // namespace Stratyx::detail
