// The process's connections to the analytics and power-log stores of the current device root: one
// per file, opened (and its folder and tables made) at first use, and dropped when the device root
// moves, so a store always lies under the root of the moment.
#pragma once

#include "database.h"

#include <foundation/result.h>

#include <memory>
#include <string_view>

namespace Tallyhold::detail {

enum class StoreKind { Analytics, PowerLog };

platform::Result<std::shared_ptr<Database>> openStore(StoreKind kind, std::string_view devicePath);
platform::Result<std::shared_ptr<Database>> analyticsStore();
platform::Result<std::shared_ptr<Database>> powerLogStore();

// Closes every connection (a test's device root is about to go).
void closeStores();

} // namespace Tallyhold::detail
