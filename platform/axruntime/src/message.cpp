// Sends, responds, kind-of and casts.
#include <axrt/message.h>

#include <axrt/runtime.h>

#include "builtin_classes.h"

#include <Panelry/main_thread.h>

#include <foundation/error.h>

namespace axrt {

// Turns a message sent to a Value into a call of the method that its class provides. targetOf maps
// the receiver's kind to a class and a side, and sendv, respondsToSelector and the kind-of tests
// start from that mapping. Plain values such as numbers and strings have no class pointer of their
// own, so they borrow one from the shared table returned here, which Runtime::registerBuiltins
// clears before registration fills it again. The method found is passed along inside the Call, and
// callSuperWith uses it to find the next implementation down the chain.
BuiltinClasses &builtinClasses() {
    static BuiltinClasses classes;
    return classes;
}

void requireMainThreadForSend(const char *what) { Panelry::requireMainThread(what); }

namespace {

// The class and side a receiver's messages go to.
struct Target {
    Class *cls = nullptr;
    Side side = Side::Instance;
};

// A null class in the result means the receiver takes no messages: sendv then answers nil and
// respondsToSelector answers false. That covers nil, a selector value, and an object value whose
// pointer is null.
Target targetOf(const Value &receiver) {
    const BuiltinClasses &b = builtinClasses();
    switch (receiver.kind()) {
    case Value::Kind::Object:
    case Value::Kind::WeakObject: {
        Object *o = receiver.objectPointer();
        return {o ? o->isa() : nullptr, Side::Instance};
    }
    case Value::Kind::Class:
        return {receiver.classValue(), Side::Class};
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::UInt:
    case Value::Kind::Float:
    case Value::Kind::Double:
        return {b.number, Side::Instance};
    case Value::Kind::String:
        return {b.string, Side::Instance};
    case Value::Kind::Array:
        // Mutability is a flag on the container, not a separate kind, so the class has to be
        // chosen by reading it on each send.
        return {receiver.array()->isMutable ? b.mutableArray : b.array, Side::Instance};
    case Value::Kind::Dictionary:
        return {receiver.dictionary()->isMutable ? b.mutableDictionary : b.dictionary, Side::Instance};
    case Value::Kind::Date:
        return {b.date, Side::Instance};
    case Value::Kind::Data:
        return {b.data, Side::Instance};
    case Value::Kind::Block:
        return {b.block, Side::Instance};
    case Value::Kind::Point:
    case Value::Kind::Size:
    case Value::Kind::Rect:
    case Value::Kind::Insets:
        return {b.value, Side::Instance};
    case Value::Kind::Nil:
    case Value::Kind::Selector:
        return {};
    }
    return {};
}

// Needs a target with a non-null class, since it reads the name. A class Foo that lacks bar gives
// "-[Foo bar]: unrecognized selector sent to instance", or "+[Foo bar]" with "class" at the end
// for the class side.
[[noreturn]] void unrecognized(const Target &t, Sel selector) {
    const char sign = t.side == Side::Class ? '+' : '-';
    platform::raise(platform::kInvalidArgumentException,
                    std::string(1, sign) + "[" + t.cls->name() + " " + selector->name +
                        "]: unrecognized selector sent to " + (t.side == Side::Class ? "class" : "instance"));
}

} // namespace

Class *classOf(const Value &receiver) { return targetOf(receiver).cls; }

std::string classNameOf(const Value &receiver) {
    Class *c = classOf(receiver);
    return c ? c->name() : "nil";
}

Value sendv(const Value &receiver, Sel selector, std::span<const Value> args) {
    if constexpr (kCheckMainThread)
        requireMainThreadForSend("axrt::send");
    Target t = targetOf(receiver);
    if (!t.cls)
        return {};
    const Method *m = t.cls->lookup(t.side, selector);
    if (!m)
        unrecognized(t, selector);
    // The Call carries the method that was found, not just its function, because callSuperWith
    // reads its replaced and owner fields.
    Call call{receiver, selector, args, m, t.side};
    return m->imp(call);
}

// An index past the end yields a shared nil, so a method body can read an argument the sender left
// out: with one argument, arg(1) is nil. Otherwise the reference points into the sender's span and
// is good only as long as that storage.
const Value &Call::arg(size_t i) const {
    static const Value nil;
    return i < args.size() ? args[i] : nil;
}

Value Call::callSuperWith(std::span<const Value> arguments) const {
    // A method that was put over another one in the same class continues with the one it replaced.
    // Only without such a method does the search move to the superclass of the owner, not of the
    // receiver's class, as that could find the running method again.
    const Method *next = method->replaced.get();
    if (!next && method->owner->superclass())
        next = method->owner->superclass()->lookup(side, selector);
    if (!next)
        unrecognized(Target{method->owner->superclass() ? method->owner->superclass() : method->owner, side},
                     selector);
    // The receiver stays the same while the method becomes the next one, so a further super call
    // made there continues from that point.
    Call call{self, selector, arguments, next, side};
    return next->imp(call);
}

bool respondsToSelector(const Value &receiver, Sel selector) {
    Target t = targetOf(receiver);
    return t.cls && t.cls->lookup(t.side, selector) != nullptr;
}

bool isKindOfClass(const Value &receiver, const Class *cls) {
    // AXSafeClassFromString gives null for a name that isn't registered, so the overloads taking a
    // name answer false, or nil for safeCast, instead of raising.
    if (!cls)
        return false;
    Class *c = classOf(receiver);
    return c && c->isSubclassOf(cls);
}

bool isKindOfClass(const Value &receiver, std::string_view className) {
    return isKindOfClass(receiver, AXSafeClassFromString(className));
}

Value safeCast(const Value &value, const Class *cls) {
    if (!isKindOfClass(value, cls))
        return {};
    // A weak value that passes is rebuilt from its object; other kinds come back as they were.
    return value.kind() == Value::Kind::WeakObject ? Value(value.object()) : value;
}

Value safeCast(const Value &value, std::string_view className) {
    return safeCast(value, AXSafeClassFromString(className));
}

} // namespace axrt
