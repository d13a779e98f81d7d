// Kelvora's glue: one pass per process, named "AX Kelvora" for the target and the override name.
#include "kelvora.h"

#include <AXCommon/glue.h>
#include <AXCommon/localized.h>

#include <foundation/format.h>

namespace kelvora {

namespace {

// Registers Kelvora's glue class during static initialization and, when the glue is initialized,
// hands over the names of the categories to install. A new category has to be added to this list
// as well as defined.
void initialize() {
    axcommon::initializeBundle(
        kGlueClass, axcommon::Initialization::OncePerProcess,
        {"AX Kelvora",
         {"KLVDatePickerAccessibility", "KSQArcViewAccessibility", "KSQThreeRingViewAccessibility",
          "KLVUniformBarSeriesAccessibility", "KLVScrollWheelAccessibility", "KLVChartAccessibility"}});
}

[[maybe_unused]] const bool kGlueRegistered = axcommon::registerGlueClass({kGlueClass, &initialize});

} // namespace

// The order of the texts matters: a slice label passes its start time first and its end second.
std::string localizedFormat(const char *key, const std::string &first, const std::string &second) {
    return platform::format(localized(key).stringOr(), first, second);
}

} // namespace kelvora

AX_DEFINE_LOCALIZED_STRING_FUNCTION(accessibilityLocalizedString, kelvora::kGlueClass, "Accessibility",
                                    axcommon::BundleLookup::EveryCall)
