// The driver ops of the screen tests, served beside the others: "touch" (a phase for a list of
// points in window coordinates, after advancing the virtual clock by "advance" seconds when given),
// "find" by "className" (the first such view's frame in window points), "scroll" (swipes of a
// scroll view to a "page"), "tap" by "className" (the middle of the first such view) and
// "waitFor" by "className" (until such a view shows, or with "gone" no longer shows).
#pragma once

#include <Panelry/driver.h>

#include <foundation/value.h>

#include <optional>
#include <string>

namespace Panelry {

// The reply line for an op this file serves; none for the others.
std::optional<std::string> handleScreenDriverOp(const std::string &op, const platform::Value &request,
                                                Driver &driver);

} // namespace Panelry
