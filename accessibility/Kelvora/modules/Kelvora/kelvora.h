// What Kelvora's files share: its names, its exports and its string lookup.
#pragma once

#include "percentages_description.h"

#include <string>

extern "C" AX_EXPORT bool accessibilityUseImperialUnits();

namespace kelvora {

inline constexpr const char *kGlueClass = "AXKelvoraGlue";
// The time of a slice or a bar: hour and minutes in the locale's hour cycle.
inline constexpr const char *kTimePattern = "jjmm";

inline axrt::Value localized(const char *key) { return accessibilityLocalizedString(axrt::Value(key)); }
// A table format filled with texts ("%@" each).
std::string localizedFormat(const char *key, const std::string &first, const std::string &second);

} // namespace kelvora
