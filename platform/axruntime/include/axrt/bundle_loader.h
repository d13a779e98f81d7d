// Loading accessibility bundles. A bundle is a folder "<Name>.axbundle" holding its module
// "<Name>.so", an info dictionary ("Info.plist": CFBundleExecutable, NSPrincipalClass naming the
// glue class, CFBundleIdentifier) and its "<lang>.lproj" string tables. It is found at its device
// path "/System/Library/AccessibilityBundles/<Name>.axbundle" under the device root, else in the
// folders of AXRUNTIME_BUNDLE_PATH (colon-separated host folders), else in the build's lib/ beside
// the program (<program>/../lib).
//
// Loading opens the module RTLD_LOCAL, calls its extern "C" AXBundleLoad(axrt::Runtime&) (once per
// runtime: it registers the glue class, the safe categories, plain categories and element classes),
// records the folder for the glue class (its strings) and sends +accessibilityInitializeBundle to
// the glue class: every load request does, so a second load is a second initialisation.
//
// Invariants: a bundle name is one path component of letters, digits, "-", "_" and "." (not
// starting with "."); anything else is refused before a path is made of it. Failures are Errors
// naming the bundle and the step; nothing of a half-loaded bundle is recorded. Main thread.
#pragma once

#include <axrt/runtime.h>

#include <foundation/bundle.h>
#include <foundation/result.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace axrt {

inline constexpr const char *kAccessibilityBundlesDevicePath = "/System/Library/AccessibilityBundles";
inline constexpr const char *kBundlePathEnvironment = "AXRUNTIME_BUNDLE_PATH";
inline constexpr const char *kBundleEntrySymbol = "AXBundleLoad";

using BundleEntry = void (*)(Runtime &runtime);

struct LoadedBundle {
    std::string name;
    std::string glueClass;
    std::shared_ptr<platform::Bundle> bundle;
    void *handle = nullptr; // the module's dlopen handle (nullptr for one linked in)
};

// The host folder of a bundle by name, where one is found.
platform::Result<std::string> locateAccessibilityBundle(std::string_view name);

enum class Initialize { Now, Later };

// `Later` registers the bundle's classes and records its folder but leaves +accessibilityInitializeBundle
// to initializeAccessibilityBundle (a host that builds its classes from the bundle's declarations).
platform::Result<LoadedBundle> loadAccessibilityBundle(std::string_view name,
                                                       Initialize initialize = Initialize::Now);
// The same for a bundle whose code is linked into the process (a test): `entry` stands for the
// module's AXBundleLoad; the folder is found as above for its strings and info dictionary.
platform::Result<LoadedBundle> loadLinkedAccessibilityBundle(std::string_view name, BundleEntry entry,
                                                             Initialize initialize = Initialize::Now);
// Sends +accessibilityInitializeBundle to the bundle's glue class.
void initializeAccessibilityBundle(const LoadedBundle &bundle);

// What a module's AXBundleLoad symbol resolves to, for a test that calls exported functions.
void *bundleSymbol(const LoadedBundle &bundle, const char *symbol);

} // namespace axrt
