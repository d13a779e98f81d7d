// What the Brazent bundle's files share: its names and its string lookup.
#pragma once

#include <AXCommon/bundle.h>

#include <axrt/value.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wreturn-type-c-linkage"
extern "C" AX_EXPORT axrt::Value accessibilityLocalizedString(const axrt::Value &key);
#pragma GCC diagnostic pop

namespace brazent_ax {

inline constexpr const char *kGlueClass = "AXBrazentGlue";
inline constexpr const char *kWeatherLabelKey = "_WeatherAccessibilityLabel";
inline constexpr const char *kStockLabelKey = "_StockAccessibilityLabel";

} // namespace brazent_ax
