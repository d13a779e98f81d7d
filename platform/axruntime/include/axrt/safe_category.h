// The shape of a safe category as the runtime registers it: a class "<Name>" under the intermediate
// "__<Name>_super", under UIAccessibilitySafeCategory, with the class operations
// +safeCategoryTargetClassName (the host class name), +safeCategoryTargetClass (the
// UIAccessibilitySafeCategory class) and +_accessibilityPerformValidations: (its declarations), and
// the overrides that installation puts on the host class.
//
// Invariants: defining a category installs nothing; defining one whose name is taken raises
// kInvalidArgumentException (a bundle loaded twice registers its categories once: see Runtime).
#pragma once

#include <axrt/runtime.h>

#include <functional>
#include <string>
#include <vector>

namespace axrt {

class ValidationManager;

struct SafeCategorySpec {
    std::string name;
    std::string targetClassName;
    std::function<void(ValidationManager &)> validations; // may be empty: declares nothing
    std::vector<MethodSpec> methods;
};

Class *defineSafeCategory(Runtime &runtime, SafeCategorySpec spec);

// Element and other plain classes a bundle brings (an accessibility element subclass, say).
struct ClassSpec {
    std::string name;
    std::string superclass;
    std::vector<std::pair<std::string, std::string>> ivars; // name, type
    std::vector<MethodSpec> methods;
};

Class *defineClass(Runtime &runtime, ClassSpec spec);

} // namespace axrt
