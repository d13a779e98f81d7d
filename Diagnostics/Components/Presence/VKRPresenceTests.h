// The tests of this folder in the engine's registry: 2749, 3907, 2532 and 3746 by their class
// names, each a factory of a fresh test object.
#pragma once

#include <VKRTestOperation.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace Diagnostics {

const std::map<int64_t, std::function<std::shared_ptr<VKRTestOperation>()>> &VKRPresenceTestFactories();

} // namespace Diagnostics
