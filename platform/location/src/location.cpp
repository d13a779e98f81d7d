/*
 * Formats a location for logs with explicit signs and fixed decimals, so a latitude of 52.5 prints
 * as +52.50000000.
 */
#include <location/location.h>

#include <foundation/format.h>

namespace location {

std::string Location::description() const {
    return platform::format("<%+.8f,%+.8f> +/- %.2fm (speed %.2f mps / course %.2f)", record_.latitude,
                            record_.longitude, record_.horizontalAccuracy, record_.speed, record_.course);
}

} // namespace location
