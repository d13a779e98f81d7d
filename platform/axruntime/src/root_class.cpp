// The root class QOBObject (what every object answers), the validation manager's class and the base
// of safe categories.
#include <axrt/associated.h>
#include <axrt/keys.h>
#include <axrt/runtime.h>
#include <axrt/validation.h>

#include "builtin_classes.h"

namespace axrt {

namespace {

// Fills the root class with the methods that objects inherit, and defines the base from which safe
// categories descend. The method bodies are thin: they unpack arguments from the Call and hand
// over to the free functions for messages, keys and associated values. Arguments that are missing
// arrive as nil, so the bodies rely on accessors such as stringOr instead of checking counts.
// Runtime::registerBuiltins runs both registrations, the root first. This helper lets the kind-of
// methods accept either a class value or a class name, and any other argument answers false.
bool kindOf(const Value &receiver, const Value &argument) {
    if (Class *c = argument.classValue())
        return isKindOfClass(receiver, c);
    if (const std::string *name = argument.string())
        return isKindOfClass(receiver, *name);
    return false;
}

} // namespace

// Must run before the other registrations that name QOBObject as superclass, because defineClass
// raises when the superclass isn't registered yet.
void registerRootClass(Runtime &runtime) {
    ClassBuilder root = runtime.defineClass("QOBObject", "");
    builtinClasses().root = root;
    // Instances are made from the class that received the message, not from the one that owns this
    // method, so a subclass inheriting alloc gets its own instances. The new method goes on to
    // send init as a real message, which lets a subclass's init take part; alloc does not.
    root.classMethod("alloc", "@", [](const Call &c) { return Value(c.self.classValue()->makeInstance()); })
        .classMethod(
            "new", "@",
            [](const Call &c) { return send(Value(c.self.classValue()->makeInstance()), sel("init")); })
        .classMethod("class", "#", [](const Call &c) { return c.self; })
        .classMethod("superclass", "#",
                     [](const Call &c) {
                         // The root itself has no superclass, and the answer is then nil instead
                         // of a class value around a null pointer.
                         Class *super = c.self.classValue()->superclass();
                         return super ? Value(super) : Value();
                     })
        .classMethod("description", "@", [](const Call &c) { return Value(c.self.classValue()->name()); })
        .classMethod("respondsToSelector:", "c:",
                     [](const Call &c) { return Value(respondsToSelector(c.self, c.arg(0).selector())); })
        .classMethod("instancesRespondToSelector:", "c:",
                     [](const Call &c) {
                         // The receiver is a class, yet the question is about its instances, so
                         // the lookup names the instance side itself; respondsToSelector would
                         // search the class side. A missing selector answers false before any
                         // lookup.
                         Sel s = c.arg(0).selector();
                         return Value(s && c.self.classValue()->lookup(Side::Instance, s) != nullptr);
                     })
        .classMethod("isSubclassOfClass:", "c#",
                     [](const Call &c) { return Value(kindOf(c.self, c.arg(0))); })
        .method("init", "@", [](const Call &c) { return c.self; })
        .method("class", "#", [](const Call &c) { return Value(classOf(c.self)); })
        .method("self", "@", [](const Call &c) { return c.self; })
        .method("copy", "@", [](const Call &c) { return copiedValue(c.self); })
        .method("respondsToSelector:", "c:",
                [](const Call &c) { return Value(respondsToSelector(c.self, c.arg(0).selector())); })
        .method("isKindOfClass:", "c#", [](const Call &c) { return Value(kindOf(c.self, c.arg(0))); })
        .method("isMemberOfClass:", "c#",
                [](const Call &c) {
                    // Matches the exact class and no ancestor. Unlike isKindOfClass:, it takes no
                    // class name: a string argument has no class value and answers false.
                    return Value(c.arg(0).classValue() && classOf(c.self) == c.arg(0).classValue());
                })
        .method("isEqual:", "c@", [](const Call &c) { return Value(c.self.equals(c.arg(0))); })
        .method("description", "@", [](const Call &c) { return Value(c.self.description()); })
        .method("valueForKey:", "@@", [](const Call &c) { return valueForKey(c.self, c.arg(0).stringOr()); })
        .method("valueForKeyPath:", "@@",
                [](const Call &c) { return valueForKeyPath(c.self, c.arg(0).stringOr()); })
        .method("setValue:forKey:", "v@@",
                [](const Call &c) {
                    // The selector puts the value first and the key second, while setValueForKey
                    // takes the key before the value, so the arguments swap here.
                    setValueForKey(c.self, c.arg(1).stringOr(), c.arg(0));
                    return Value();
                })
        .method(
            "performSelector:", "@:",
            [](const Call &c) { return c.arg(0).selector() ? send(c.self, c.arg(0).selector()) : Value(); })
        .method("safeValueForKey:", "@@",
                [](const Call &c) { return safeValueForKey(c.self, c.arg(0).stringOr()); })
        .method("safeValueForKeyPath:", "@@",
                [](const Call &c) { return safeValueForKeyPath(c.self, c.arg(0).stringOr()); })
        .method("safeBoolForKey:", "c@",
                [](const Call &c) { return Value(safeBoolForKey(c.self, c.arg(0).stringOr())); })
        .method("safeIntegerForKey:", "q@",
                [](const Call &c) {
                    // The cast settles which integer type the Value is built from, whatever
                    // integer type the helper returns.
                    return Value(static_cast<long long>(safeIntegerForKey(c.self, c.arg(0).stringOr())));
                })
        .method("safeDoubleForKey:", "d@",
                [](const Call &c) { return Value(safeDoubleForKey(c.self, c.arg(0).stringOr())); })
        .method("_accessibilitySetRetainedValue:forKey:", "v@@",
                [](const Call &c) {
                    // Here value and key keep the selector's order, unlike setValue:forKey: above.
                    accessibilitySetRetainedValue(c.self, c.arg(0), c.arg(1).stringOr());
                    return Value();
                })
        .method("_accessibilityValueForKey:", "@@",
                [](const Call &c) { return accessibilityValueForKey(c.self, c.arg(0).stringOr()); })
        .method("_accessibilitySetBoolValue:forKey:", "vc@",
                [](const Call &c) {
                    accessibilitySetBoolValue(c.self, c.arg(0).boolValue(), c.arg(1).stringOr());
                    return Value();
                })
        .method("_accessibilityBoolValueForKey:", "c@", [](const Call &c) {
            return Value(accessibilityBoolValueForKey(c.self, c.arg(0).stringOr()));
        });

    // Gives message senders a way to reach the one ValidationManager: the class method wraps the
    // C++ singleton as a value, which ValidationManager::fromValue can turn back into a pointer.
    runtime.defineClass("AXValidationManager", "QOBObject")
        .classMethod("sharedInstance", "@",
                     [](const Call &) { return ValidationManager::sharedInstance().asValue(); });
}

void registerSafeCategoryBase(Runtime &runtime) {
    ClassBuilder base = runtime.defineClass("UIAccessibilitySafeCategory", "QOBObject");
    // installSafeCategory accepts only descendants of the class stored here, so it has to be set
    // before any category is installed.
    builtinClasses().safeCategory = base;
    // These are defaults for categories that don't supply their own. With a nil target name,
    // installSafeCategory stops with NoTargetName, and the validation method does nothing, so it
    // can be sent to a category that has no validations.
    base.classMethod("safeCategoryTargetClassName", "@", [](const Call &) { return Value(); })
        .classMethod("safeCategoryTargetClass", "#",
                     [](const Call &) { return Value(builtinClasses().safeCategory); })
        .classMethod("_accessibilityPerformValidations:", "v@", [](const Call &) { return Value(); });
}

} // namespace axrt
