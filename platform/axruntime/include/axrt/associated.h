// Associated values: state a bundle keeps on a host object (or on a class, for values of the value
// classes and for class receivers) under a key, without instance storage of its own.
//
// Invariants: setting nil removes the key; a copied value is a snapshot (a mutable collection is
// copied into an immutable one); a boolean value reads NO when absent. Objects keep theirs for their
// life, classes for the process's.
#pragma once

#include <axrt/value.h>

#include <string>

namespace axrt {

enum class AssociationPolicy { Retain, Copy };

void setAssociatedValue(const Value &owner, const std::string &key, Value value,
                        AssociationPolicy policy = AssociationPolicy::Retain);
Value associatedValue(const Value &owner, const std::string &key);

// The runtime's operations of the same names (_accessibilitySetRetainedValue:forKey: and friends).
inline void accessibilitySetRetainedValue(const Value &owner, Value value, const std::string &key) {
    setAssociatedValue(owner, key, std::move(value));
}
inline Value accessibilityValueForKey(const Value &owner, const std::string &key) {
    return associatedValue(owner, key);
}
void accessibilitySetBoolValue(const Value &owner, bool value, const std::string &key);
bool accessibilityBoolValueForKey(const Value &owner, const std::string &key);

// A copy of a value as the copy policy takes it.
Value copiedValue(const Value &value);

} // namespace axrt
