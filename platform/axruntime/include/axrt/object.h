// The object model: interned selectors, methods with their type codes, classes with a superclass,
// instance and class methods, instance variables with the host's type text, protocols and
// class-level associated values; objects with variables by name and associated values.
//
// Invariants:
// - A selector is interned: equal names give the same pointer, for the life of the process.
// - Classes are never freed (objects and caches point at them); a reset of the runtime only forgets
//   their names.
// - Method lookup walks the class chain from the receiver's class; a method defined on a subclass
//   beats one that a category put on a root class. Lookups are cached per class and the caches are
//   dropped whenever any method table changes.
// - Messaging is for the main thread: debug and sanitizer builds check it on every send.
#pragma once

#include <axrt/value.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Panelry {
class View;
}

namespace axrt {

struct SelectorData {
    std::string name;
    int argumentCount = 0; // the colons in the name
};

// The interned selector of a name (thread-safe).
Sel sel(std::string_view name);

struct Call;
using Imp = std::function<Value(const Call &call)>;

struct Method {
    Sel selector = nullptr;
    std::string types; // result code, then argument codes ("v@c", "@{Rect}")
    Imp imp;
    Class *owner = nullptr;                 // the class whose table holds it
    std::shared_ptr<const Method> replaced; // what a safe category replaced on `owner`, if anything
    std::string installedBy;                // the safe category that put it there, if any
};
using MethodRef = std::shared_ptr<const Method>;

struct Ivar {
    std::string name;
    std::string type; // as the host declares it: "UILabel", "d", "UIView<TRNUIHexIconView>"
    bool weak = false;
    size_t slot = 0;
};

struct Protocol {
    std::string name;
    std::set<Sel> required;
    std::set<Sel> optional;
};

enum class Side { Instance, Class };

// Values kept under keys (an object's or a class's associated values): nil removes a key.
class AssociatedValues {
public:
    Value get(const std::string &key) const;
    void set(const std::string &key, Value value);

private:
    std::unordered_map<std::string, Value> values_;
};

class Class {
public:
    using Allocator = std::function<Id(Class *cls)>;

    Class(std::string name, Class *superclass);
    Class(const Class &) = delete;
    Class &operator=(const Class &) = delete;

    const std::string &name() const { return name_; }
    Class *superclass() const { return super_; }
    bool isSubclassOf(const Class *other) const; // itself included

    // ---- Methods ----
    // Adds or replaces this class's own method (not a category installation).
    void addMethod(Side side, std::string_view selector, std::string types, Imp imp);
    void putMethod(Side side, MethodRef method); // for installation: the method as given
    MethodRef ownMethod(Side side, Sel selector) const;
    const std::unordered_map<Sel, MethodRef> &ownMethods(Side side) const;
    bool removeOwnMethod(Side side, Sel selector);
    // The method a message finds (this class, then its superclasses), or nullptr.
    const Method *lookup(Side side, Sel selector) const;

    // ---- Variables ----
    void addIvar(std::string name, std::string type, bool weak = false);
    // This class's or an inherited variable, or nullptr.
    const Ivar *ivar(std::string_view name) const;
    const std::vector<Ivar> &ownIvars() const { return ivars_; }
    size_t slotCount() const { return firstSlot_ + ivars_.size(); }

    // ---- Protocols ----
    void adoptProtocol(std::string name) { protocols_.insert(std::move(name)); }
    bool conformsTo(std::string_view protocol) const; // inherited adoptions count
    const std::set<std::string> &ownProtocols() const { return protocols_; }

    // ---- Class-level associated values ----
    Value associatedValue(const std::string &key) const { return associated_.get(key); }
    void setAssociatedValue(const std::string &key, Value value) { associated_.set(key, std::move(value)); }

    // ---- Instances ----
    // Kit classes make their native object (a bridged toolkit object); others inherit it, and a
    // class with none anywhere in its chain makes a plain Object.
    void setAllocator(Allocator allocator) { allocator_ = std::move(allocator); }
    Id makeInstance();

private:
    std::string name_;
    Class *super_;
    std::unordered_map<Sel, MethodRef> methods_[2];
    std::vector<Ivar> ivars_;
    size_t firstSlot_ = 0;
    std::set<std::string> protocols_;
    AssociatedValues associated_;
    Allocator allocator_;
    mutable std::unordered_map<Sel, const Method *> cache_[2];
    mutable uint64_t cacheGeneration_ = 0;
};

// Every change to any method table moves this on, so that per-class caches are rebuilt.
void methodTablesChanged();

// An object of the runtime. Kit objects are also toolkit objects (see axrt/kit.h).
class Object {
public:
    explicit Object(Class *cls);
    virtual ~Object();
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;

    Class *isa() const { return isa_; }
    // A strong reference to this object (nullptr while it is being made or destroyed).
    Id self() const { return weakSelf_.lock(); }
    void bindSelf(const Id &self) { weakSelf_ = self; }

    // ---- Variables by name ----
    bool hasIvar(std::string_view name) const { return isa_->ivar(name) != nullptr; }
    // The variable's value (nil when the class has no such variable).
    Value ivar(std::string_view name) const;
    // False when the class has no such variable.
    bool setIvar(std::string_view name, Value value);

    // ---- Associated values ----
    Value associatedValue(const std::string &key) const { return associated_.get(key); }
    void setAssociatedValue(const std::string &key, Value value) { associated_.set(key, std::move(value)); }

    // ---- The toolkit view behind a kit object ----
    // Set once by the kit when the object is made (bridged: the object is the view; a peer: it stands
    // for it), so that finding the view of a message's receiver costs no cast.
    Panelry::View *kitView() const { return kitView_; }
    bool isBridgedView() const { return bridgedView_; }

protected:
    void setKitView(Panelry::View *view, bool bridged) {
        kitView_ = view;
        bridgedView_ = bridged;
    }

private:
    Class *isa_;
    Panelry::View *kitView_ = nullptr;
    bool bridgedView_ = false;
    std::weak_ptr<Object> weakSelf_;
    std::vector<Value> slots_;
    AssociatedValues associated_;
};

// A message being answered: the receiver (an object, a class for class methods, or a value of a
// value class), the selector, the arguments and the method that runs.
struct Call {
    const Value &self;
    Sel selector;
    std::span<const Value> args;
    const Method *method;
    Side side;

    // The argument at i, nil past the end.
    const Value &arg(size_t i) const;
    // The receiver's object, when it is one.
    Object *object() const { return self.objectPointer(); }
    // The method this one replaced, else the one the owner's superclass answers now, with the same
    // arguments or others. Raises like an unknown selector when there is none.
    Value callSuper() const { return callSuperWith(args); }
    Value callSuperWith(std::span<const Value> arguments) const;
    template <typename... A> Value super(A &&...arguments) const {
        Value argv[] = {Value(std::forward<A>(arguments))..., Value()};
        return callSuperWith(std::span<const Value>(argv, sizeof...(A)));
    }
};

} // namespace axrt
