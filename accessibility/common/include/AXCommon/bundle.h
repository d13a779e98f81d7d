// What a bundle brings to the runtime, gathered in the bundle as its files start and handed over by
// its entry AXBundleLoad: the glue class, the safe categories, plain categories on host or platform
// classes, and element and other classes of its own.
//
// Invariants:
// - Each bundle has its own list (the library is linked into every bundle, with hidden visibility).
// - AXBundleLoad may run again after a runtime reset (tests); every registration is repeatable.
// - A safe category is written once, with AX_SAFE_CATEGORY; its methods are the host's selectors.
#pragma once

#include <axrt/runtime.h>
#include <axrt/safe_category.h>
#include <axrt/validation.h>

#include <functional>
#include <string>
#include <vector>

// A function exported by a bundle (its default visibility survives the bundle's hidden one).
#define AX_EXPORT __attribute__((visibility("default")))

namespace axcommon {

// Defines a safe category: its declarations and its methods.
class SafeCategory {
public:
    SafeCategory(std::string name, std::string targetClassName);
    // The declarations of +_accessibilityPerformValidations:.
    void validations(std::function<void(axrt::ValidationManager &)> declare);
    SafeCategory &method(std::string selector, std::string types, axrt::Imp imp);
    SafeCategory &classMethod(std::string selector, std::string types, axrt::Imp imp);
    axrt::SafeCategorySpec spec;
};

// A registration the bundle's entry runs (in the order the bundle's files registered them).
bool registerWithRuntime(std::function<void(axrt::Runtime &)> registration);
bool registerSafeCategory(std::string name, std::string targetClassName, void (*define)(SafeCategory &));
// A plain category: methods added to a class of the host or the platform ("QOBObject(AXSamplePriv)").
bool registerCategory(std::string className, std::string categoryName, std::vector<axrt::MethodSpec> methods);
bool registerClass(axrt::ClassSpec spec);

// Runs every registration of this bundle against the runtime (what AXBundleLoad does).
void loadBundleContents(axrt::Runtime &runtime);

} // namespace axcommon

// The bundle's entry, defined once in this library for every bundle.
extern "C" AX_EXPORT void AXBundleLoad(axrt::Runtime &runtime);

// AX_SAFE_CATEGORY(Category, "HostClass") { category.validations(...); category.method(...); }
// registers the category as its file starts; the block fills `category` when the bundle loads.
#define AX_SAFE_CATEGORY(Category, targetClassName)                                                          \
    static void Category##_define(::axcommon::SafeCategory &category);                                       \
    [[maybe_unused]] static const bool Category##_registered =                                               \
        ::axcommon::registerSafeCategory(#Category, targetClassName, &Category##_define);                    \
    static void Category##_define([[maybe_unused]] ::axcommon::SafeCategory &category)
