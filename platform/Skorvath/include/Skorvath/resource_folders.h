// The map-data framework's resource folders (device paths) as it names them while no paired device
// gives it a configuration.
#pragma once

#include <string>

// Downloaded resources: tiles' companions, styles and icons live in its "Resources".
std::string SKVResourceCachesDirectory();
// Resources of the current region.
std::string SKVRegionalResourcesDirectory();
