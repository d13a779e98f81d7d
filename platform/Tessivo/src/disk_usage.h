// "DiskUsage" measured from the volumes under the device root.
#pragma once

#include <foundation/value.h>

#include <optional>

namespace Tessivo::detail {

std::optional<platform::Value> measureDiskUsage();

} // namespace Tessivo::detail
