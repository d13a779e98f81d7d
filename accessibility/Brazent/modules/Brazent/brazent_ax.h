// What the Brazent bundle's files share: its names and its string lookup.
#pragma once

#include <AXCommon/localized.h>

#include <axrt/value.h>

AX_DECLARE_LOCALIZED_STRING_FUNCTION(accessibilityLocalizedString)

namespace brazent_ax {

inline constexpr const char *kGlueClass = "AXBrazentGlue";
inline constexpr const char *kWeatherLabelKey = "_WeatherAccessibilityLabel";
inline constexpr const char *kStockLabelKey = "_StockAccessibilityLabel";

} // namespace brazent_ax
