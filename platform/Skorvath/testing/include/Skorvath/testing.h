// Test seam of the map-data framework: its tile loader's controls and records, cleared between tests.
#pragma once

#include <Skorvath/tile_loader.h>

namespace skorvath::testing {

void reset();

} // namespace skorvath::testing
