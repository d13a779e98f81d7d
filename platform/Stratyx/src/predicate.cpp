// The predicate builder and variable substitution. Nodes are immutable and shared between copies.
#include <Stratyx/managed_object.h>
#include <Stratyx/predicate.h>

namespace Stratyx {

// One node type serves every operator, and op decides which fields count: comparisons use keyPath
// and operands, compounds use children, and CountEq uses keyPath and count. A default node is the
// always-true predicate.
struct Predicate::Node {
    Op op = Op::True;
    std::string keyPath;
    std::vector<Operand> operands;
    std::vector<Predicate> children;
    int64_t count = 0;
};

namespace {

// The function-local static is built once, on first use, and is shared by all default-constructed
// predicates.
const Predicate::Node &trueNode() {
    static const Predicate::Node node;
    return node;
}

// The last point at which a node can be changed: from here on it is held as const, which is what
// lets copies of a predicate share it.
Predicate make(Predicate::Node node) {
    return Predicate(std::make_shared<const Predicate::Node>(std::move(node)));
}

Predicate comparison(Predicate::Op op, std::string keyPath, std::vector<Operand> operands) {
    Predicate::Node node;
    node.op = op;
    node.keyPath = std::move(keyPath);
    node.operands = std::move(operands);
    return make(std::move(node));
}

Predicate compound(Predicate::Op op, std::vector<Predicate> children) {
    Predicate::Node node;
    node.op = op;
    node.children = std::move(children);
    return make(std::move(node));
}

} // namespace

// Keeps the object's identifier, not the object. A null pointer becomes a null value, so eq with
// it tests for nil.
Operand::Operand(const std::shared_ptr<ManagedObject> &object)
    : v_(object ? Storage(object->objectID()) : Storage(platform::Value::null())) {}

// The aliasing constructor with an empty owner points at the static node without allocating or
// counting references. node_ is therefore non-null here too, and the accessors can dereference it
// unchecked.
Predicate::Predicate() : node_(std::shared_ptr<const Node>(std::shared_ptr<const Node>(), &trueNode())) {}

Predicate::Op Predicate::op() const { return node_->op; }
const std::string &Predicate::keyPath() const { return node_->keyPath; }
const std::vector<Operand> &Predicate::operands() const { return node_->operands; }
const std::vector<Predicate> &Predicate::children() const { return node_->children; }
int64_t Predicate::count() const { return node_->count; }

// Searches this node's operands first and then the children, stopping at the first variable found.
bool Predicate::hasVariables() const {
    for (const auto &o : node_->operands)
        if (o.variable())
            return true;
    for (const auto &c : node_->children)
        if (c.hasVariables())
            return true;
    return false;
}

Predicate Predicate::substituting(const std::map<std::string, Operand, std::less<>> &variables) const {
    // Without variables the result shares this node instead of copying the tree.
    if (!hasVariables())
        return *this;
    // Nodes are shared and const, so the replacement happens in a copy and other holders of this
    // predicate see no change.
    Node node = *node_;
    for (auto &o : node.operands)
        if (const Variable *v = o.variable()) {
            auto it = variables.find(v->name);
            // A name missing from the map leaves its variable in place, so a later call can still
            // fill it.
            if (it != variables.end())
                o = it->second;
        }
    // A child without variables returns itself, so only the branches that hold variables are
    // rebuilt.
    for (auto &c : node.children)
        c = c.substituting(variables);
    return make(std::move(node));
}

Predicate eq(std::string keyPath, Operand value) {
    return comparison(Predicate::Op::Eq, std::move(keyPath), {std::move(value)});
}
Predicate ne(std::string keyPath, Operand value) {
    return comparison(Predicate::Op::Ne, std::move(keyPath), {std::move(value)});
}
Predicate lt(std::string keyPath, Operand value) {
    return comparison(Predicate::Op::Lt, std::move(keyPath), {std::move(value)});
}
Predicate le(std::string keyPath, Operand value) {
    return comparison(Predicate::Op::Le, std::move(keyPath), {std::move(value)});
}
Predicate gt(std::string keyPath, Operand value) {
    return comparison(Predicate::Op::Gt, std::move(keyPath), {std::move(value)});
}
Predicate ge(std::string keyPath, Operand value) {
    return comparison(Predicate::Op::Ge, std::move(keyPath), {std::move(value)});
}
// The list may be empty, in which case the predicate matches nothing.
Predicate in(std::string keyPath, std::vector<Operand> values) {
    return comparison(Predicate::Op::In, std::move(keyPath), std::move(values));
}
Predicate isNil(std::string keyPath) { return comparison(Predicate::Op::IsNil, std::move(keyPath), {}); }
Predicate notNil(std::string keyPath) { return comparison(Predicate::Op::NotNil, std::move(keyPath), {}); }
// With no children this is true, while anyOf with no children is false. Both the in-memory and the
// SQL form keep to that.
Predicate allOf(std::vector<Predicate> predicates) {
    return compound(Predicate::Op::AllOf, std::move(predicates));
}
Predicate anyOf(std::vector<Predicate> predicates) {
    return compound(Predicate::Op::AnyOf, std::move(predicates));
}
// Stores exactly one child, which the evaluator and the SQL compiler read with front().
Predicate negate(Predicate predicate) { return compound(Predicate::Op::Not, {std::move(predicate)}); }
Predicate anyEq(std::string keyPath, Operand value) {
    return comparison(Predicate::Op::AnyEq, std::move(keyPath), {std::move(value)});
}
// The number goes into count and not into the operands, so variable substitution does not reach
// it.
Predicate countEq(std::string keyPath, int64_t n) {
    Predicate::Node node;
    node.op = Predicate::Op::CountEq;
    node.keyPath = std::move(keyPath);
    node.count = n;
    return make(std::move(node));
}

} // namespace Stratyx
