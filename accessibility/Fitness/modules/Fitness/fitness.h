// What Fitness's files share: its names, its exports and its string lookups.
#pragma once

#include "../../../Kelvora/modules/Kelvora/percentages_description.h"

#include <string>

namespace fitness {

inline constexpr const char *kGlueClass = "AXFitnessGlue";

inline axrt::Value localized(const char *key) { return accessibilityLocalizedString(axrt::Value(key)); }
// A table format filled with one text ("%@"), or two.
std::string localizedFormat(const char *key, const std::string &first);
std::string localizedFormat(const char *key, const std::string &first, const std::string &second);

// The store key of a day's ring description: the calendar year, for storing and reading alike (a
// week-based year would give two days of late December the same key).
std::string descriptionKey(const axrt::Value &date);

// Sets what the runtime keeps for a view under the selector when the kit answers it, else the
// associated value of that name.
void setAccessibilityAttribute(const axrt::Value &view, const char *selector, const char *key,
                               axrt::Value value);

} // namespace fitness
