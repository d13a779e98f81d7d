// The Brazent bundle's glue: one pass, once per process.
#include "brazent_ax.h"

#include <AXCommon/glue.h>
#include <AXCommon/localized.h>

namespace brazent_ax {

namespace {

void initialize() {
    axcommon::initializeBundle(
        kGlueClass, axcommon::Initialization::OncePerProcess,
        {"AX Brazent", {"JRXStockComplicationDataAccessibility", "JRXWeatherComplicationDataAccessibility"}});
}

// The registration is the initialiser's side effect: it ties the class name to initialize() while
// static objects are built. Nothing reads the flag, hence the attribute, and the pass itself waits
// until initialize() is called.
[[maybe_unused]] const bool kGlueRegistered = axcommon::registerGlueClass({kGlueClass, &initialize});

} // namespace

} // namespace brazent_ax

AX_DEFINE_LOCALIZED_STRING_FUNCTION(accessibilityLocalizedString, brazent_ax::kGlueClass, "Accessibility",
                                    axcommon::BundleLookup::EveryCall)
