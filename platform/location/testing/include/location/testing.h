// Test seam of the location service: its scripted events' records and held assertions, cleared
// between tests.
#pragma once

#include <location/location_manager.h>

namespace location::testing {

void reset();

} // namespace location::testing
