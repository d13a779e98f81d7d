// The Weather-Brazent-Extension bundle's glue: one pass, once per process.
#include "weather_ax.h"

#include <AXCommon/glue.h>

namespace weather_ax {

namespace {

// Registers the glue class whose initializer runs one validation pass over four categories, listed
// in the order they are installed, and defines the exported lookup in the "Accessibility" table
// that the localized() helpers in weather_ax.h call.
void initialize() {
    axcommon::initializeBundle(
        kGlueClass, axcommon::Initialization::OncePerProcess,
        {"AX WeatherBZN",
         {"WeatherCompanionCityControllerAccessibility", "WeatherCompanionDataDelegateAccessibility",
          "CityBZNAccessibility", "HourlyWeatherViewAccessibility"}});
}

[[maybe_unused]] const bool kGlueRegistered = axcommon::registerGlueClass({kGlueClass, &initialize});

} // namespace

} // namespace weather_ax

AX_DEFINE_LOCALIZED_STRING_FUNCTION(accessibilityLocalizedString, weather_ax::kGlueClass, "Accessibility",
                                    axcommon::BundleLookup::EveryCall)
