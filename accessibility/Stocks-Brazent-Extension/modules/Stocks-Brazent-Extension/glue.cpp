// The Stocks-Brazent-Extension bundle's glue: one pass, once per process.
#include "stocks_ax.h"

#include <AXCommon/glue.h>
#include <AXCommon/localized.h>

namespace stocks_ax {

namespace {

// Registers the bundle's glue at load time, with an initializer that runs one validation pass and
// names the three categories to install.
void initialize() {
    axcommon::initializeBundle(
        kGlueClass, axcommon::Initialization::OncePerProcess,
        {"AX StocksBZN",
         {"StocksTableInterfaceControllerAccessibility", "StockInfoInterfaceControllerAccessibility",
          "GlanceInterfaceControllerAccessibility"}});
}

[[maybe_unused]] const bool kGlueRegistered = axcommon::registerGlueClass({kGlueClass, &initialize});

} // namespace

} // namespace stocks_ax

// The glue class named here is the one registered above, tying the strings to this bundle.
AX_DEFINE_LOCALIZED_STRING_FUNCTION(accessibilityLocalizedString, stocks_ax::kGlueClass, "Accessibility",
                                    axcommon::BundleLookup::EveryCall)
