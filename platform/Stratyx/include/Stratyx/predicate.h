// Typed predicates over key paths. A predicate is built in code, never parsed from text; it compiles to
// SQL whose identifiers come only from the model and whose values are bound parameters, and it
// evaluates in memory with the same result.
//
// Semantics shared by both forms: comparisons are two-valued (a nil operand on either side makes lt/le/
// gt/ge false and eq false unless both are nil; ne is the negation of eq); text compares byte for byte;
// `in` of an empty list matches nothing; a record compares by object identifier; a key path through a
// nil to-one reads as nil. An unknown key or a value of the wrong type throws the invalid-argument
// exception when the predicate is compiled or evaluated against an entity.
#pragma once

#include <Stratyx/object_id.h>

#include <foundation/value.h>

#include <concepts>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace Stratyx {

class ManagedObject;

// A placeholder filled in when a template is turned into a request.
struct Variable {
    std::string name;
};
inline Variable var(std::string name) { return Variable{std::move(name)}; }

// The right-hand side of a comparison: a constant, an object identifier, or a variable.
class Operand {
public:
    using Storage = std::variant<platform::Value, ManagedObjectID, Variable>;

    template <typename T>
    requires std::constructible_from<platform::Value, T> Operand(T &&value)
        : v_(platform::Value(std::forward<T>(value))) {}
    Operand(ManagedObjectID id) : v_(std::move(id)) {}
    Operand(const std::shared_ptr<ManagedObject> &object);
    Operand(Variable variable) : v_(std::move(variable)) {}

    const Storage &storage() const { return v_; }
    const platform::Value *value() const { return std::get_if<platform::Value>(&v_); }
    const ManagedObjectID *objectID() const { return std::get_if<ManagedObjectID>(&v_); }
    const Variable *variable() const { return std::get_if<Variable>(&v_); }

private:
    Storage v_;
};

class Predicate {
public:
    enum class Op { True, Eq, Ne, Lt, Le, Gt, Ge, In, IsNil, NotNil, AllOf, AnyOf, Not, AnyEq, CountEq };

    Predicate(); // matches every object

    Op op() const;
    const std::string &keyPath() const;
    const std::vector<Operand> &operands() const; // one for comparisons and anyEq, the list for `in`
    const std::vector<Predicate> &children() const;
    int64_t count() const; // countEq

    // A copy with every variable that `variables` names replaced.
    Predicate substituting(const std::map<std::string, Operand, std::less<>> &variables) const;
    bool hasVariables() const;

    struct Node;
    explicit Predicate(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

private:
    std::shared_ptr<const Node> node_;
};

Predicate eq(std::string keyPath, Operand value);
Predicate ne(std::string keyPath, Operand value);
Predicate lt(std::string keyPath, Operand value);
Predicate le(std::string keyPath, Operand value);
Predicate gt(std::string keyPath, Operand value);
Predicate ge(std::string keyPath, Operand value);
Predicate in(std::string keyPath, std::vector<Operand> values);
Predicate isNil(std::string keyPath);
Predicate notNil(std::string keyPath);
Predicate allOf(std::vector<Predicate> predicates);
Predicate anyOf(std::vector<Predicate> predicates);
Predicate negate(Predicate predicate);
// Some member of the to-many on the key path (the rest of the path read on that member) equals value.
Predicate anyEq(std::string keyPath, Operand value);
// The to-many at the key path has exactly n members.
Predicate countEq(std::string keyPath, int64_t n);

} // namespace Stratyx
