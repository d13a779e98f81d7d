// The board file's one writer.
#pragma once

#include <foundation/value.h>

#include <functional>

namespace Pinwell {

// Reads the board under its folder's lock, lets `change` edit both lists and writes it back.
void changeBoard(
    const std::function<void(platform::Value::Array &bulletins, platform::Value::Array &history)> &change);

} // namespace Pinwell
