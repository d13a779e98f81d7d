// Associated values on objects and classes.
#include <axrt/associated.h>

#include <axrt/message.h>
#include <axrt/object.h>

namespace axrt {

namespace {
// Where a receiver keeps its values: its object, or its class (a class receiver, or a value of a
// value class).
struct Holder {
    Object *object = nullptr;
    Class *cls = nullptr;
};

// An object holds its own values and a class receiver holds its own; anything else goes to
// classOf, so a value set on one string is read back through the other strings of that class.
Holder holderOf(const Value &owner) {
    if (Object *o = owner.objectPointer())
        return {o, nullptr};
    if (Class *c = owner.classValue())
        return {nullptr, c};
    return {nullptr, classOf(owner)};
}
} // namespace

Value copiedValue(const Value &value) {
    // Copying a Value copies only a reference to its store, so the Copy policy needs a new store
    // to be shielded from later changes to a mutable collection. The new store is immutable;
    // collections nested inside it are still shared.
    if (ArrayStore *a = value.array())
        return Value::arrayOf(a->items);
    if (DictionaryStore *d = value.dictionary())
        return Value::dictionaryOf(d->entries);
    return value;
}

void setAssociatedValue(const Value &owner, const std::string &key, Value value, AssociationPolicy policy) {
    Holder h = holderOf(owner);
    Value stored = policy == AssociationPolicy::Copy ? copiedValue(value) : std::move(value);
    // With neither an object nor a class to hold it, the value is dropped and associatedValue
    // answers nil.
    if (h.object)
        h.object->setAssociatedValue(key, std::move(stored));
    else if (h.cls)
        h.cls->setAssociatedValue(key, std::move(stored));
}

Value associatedValue(const Value &owner, const std::string &key) {
    Holder h = holderOf(owner);
    if (h.object)
        return h.object->associatedValue(key);
    if (h.cls)
        return h.cls->associatedValue(key);
    return {};
}

void accessibilitySetBoolValue(const Value &owner, bool value, const std::string &key) {
    setAssociatedValue(owner, key, Value(value));
}

bool accessibilityBoolValueForKey(const Value &owner, const std::string &key) {
    return associatedValue(owner, key).boolValue();
}

} // namespace axrt
