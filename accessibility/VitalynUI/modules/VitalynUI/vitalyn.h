// What VitalynUI's files share: its names, its exports and its string lookup.
#pragma once

#include <AXCommon/bundle.h>

#include <axrt/value.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wreturn-type-c-linkage"
extern "C" AX_EXPORT axrt::Value accessibilityLocalizedString(const axrt::Value &key);
extern "C" AX_EXPORT axrt::Value accessibiityStringForBloodType(unsigned long code);
#pragma GCC diagnostic pop

namespace vitalyn {

inline constexpr const char *kGlueClass = "AXVitalynUIGlue";

inline axrt::Value localized(const char *key) { return accessibilityLocalizedString(axrt::Value(key)); }

} // namespace vitalyn
