// Registering safe categories and the plain classes bundles bring.
#include <axrt/safe_category.h>

#include <axrt/validation.h>

#include "builtin_classes.h"

namespace axrt {

// Turns specs into registered classes, for safe categories and for plain classes. A category spec
// named Foo yields two classes: "__Foo_super" under the common base, and Foo below it, which
// carries the target name, the validations and the methods. Nothing reaches the target here;
// Runtime::installSafeCategory later asks for the name and copies the methods over.
Class *defineSafeCategory(Runtime &runtime, SafeCategorySpec spec) {
    runtime.defineClass("__" + spec.name + "_super", "UIAccessibilitySafeCategory");
    ClassBuilder category = runtime.defineClass(spec.name, "__" + spec.name + "_super");
    std::string target = spec.targetClassName;
    category.classMethod("safeCategoryTargetClassName", "@", [target](const Call &) { return Value(target); })
        .classMethod("safeCategoryTargetClass", "#",
                     [](const Call &) { return Value(builtinClasses().safeCategory); });
    if (spec.validations)
        category.classMethod("_accessibilityPerformValidations:", "v@",
                             [validations = std::move(spec.validations)](const Call &c) {
                                 // The argument may be nil or some other value, and the
                                 // validations run only when it yields a manager.
                                 if (ValidationManager *m = ValidationManager::fromValue(c.arg(0)))
                                     validations(*m);
                                 return Value();
                             });
    for (auto &m : spec.methods)
        category.cls()->addMethod(m.side, m.selector, std::move(m.types), std::move(m.imp));
    return category;
}

// The superclass must already be registered and the name still free, or the runtime raises before
// any member is added.
Class *defineClass(Runtime &runtime, ClassSpec spec) {
    ClassBuilder cls = runtime.defineClass(spec.name, spec.superclass);
    for (auto &[name, type] : spec.ivars)
        cls.ivar(name, type);
    for (auto &m : spec.methods)
        cls.cls()->addMethod(m.side, m.selector, std::move(m.types), std::move(m.imp));
    return cls;
}

} // namespace axrt
