// What the Bridge bundle's files share: its names, its string lookup and its passes.
#pragma once

#include <AXCommon/glue.h>
#include <AXCommon/localized.h>

#include <axrt/value.h>

AX_DECLARE_LOCALIZED_STRING_FUNCTION(accessibilityLocalizedString)

namespace bridge_ax {

inline constexpr const char *kGlueClass = "AXBridgeGlue";

inline axrt::Value localized(const char *key) { return accessibilityLocalizedString(axrt::Value(key)); }
inline axrt::Value localized(const axrt::Value &key) { return accessibilityLocalizedString(key); }

} // namespace bridge_ax
