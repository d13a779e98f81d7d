// System-wide notifications the device's services send after they change a record file: the name
// posted, with the state observers read when one is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace devicestate {

// Sets the name's state (when given) and posts it; false when the notification system refused.
bool announce(const std::string &name, std::optional<uint64_t> state = std::nullopt);

} // namespace devicestate
