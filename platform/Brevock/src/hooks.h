// What the test controls of Brevock_testing set; the library only reads them.
#pragma once

#include <atomic>

namespace Brevock::detail {

struct Hooks {
    std::atomic<bool> noSocket{false};
};

Hooks &hooks();

} // namespace Brevock::detail
