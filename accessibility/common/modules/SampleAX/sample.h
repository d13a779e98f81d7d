// What SampleAX's files share: its names and its string lookups.
#pragma once

#include <AXCommon/bundle.h>

#include <axrt/value.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wreturn-type-c-linkage"
// Declares the bundle's two C-linkage string lookups and the names that the glue and the
// categories must agree on.
extern "C" AX_EXPORT axrt::Value accessibilityLocalizedString(const axrt::Value &key);
extern "C" AX_EXPORT axrt::Value SampleAXAccessibilityLocalizedString(const axrt::Value &key);
#pragma GCC diagnostic pop

namespace sample_ax {

inline constexpr const char *kGlueClass = "AXSampleGlue";
inline constexpr const char *kVariantFunction = "SampleAXVariant";
inline constexpr const char *kLateHostBundle = "SampleLateKit";

// Asks the lookup that searches for the bundle on every call, so the answer is nil while the
// bundle is not loaded.
inline axrt::Value localized(const char *key) { return accessibilityLocalizedString(axrt::Value(key)); }

} // namespace sample_ax
