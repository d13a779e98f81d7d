// What the Stocks-Brazent-Extension bundle's files share: its names, its string lookup and the
// chart regions both the glance and the detail screen give their chart image.
#pragma once

#include <AXCommon/localized.h>

#include <axrt/value.h>

AX_DECLARE_LOCALIZED_STRING_FUNCTION(accessibilityLocalizedString)

namespace stocks_ax {

inline constexpr const char *kGlueClass = "AXStocksBZNGlue";

inline axrt::Value localized(const char *key) { return accessibilityLocalizedString(axrt::Value(key)); }

// The stock graph's regions of `controller`'s `stockChartView` on `chartImage`, which is no element.
void setChartRegions(const axrt::Value &controller, const axrt::Value &chartImage);

} // namespace stocks_ax
