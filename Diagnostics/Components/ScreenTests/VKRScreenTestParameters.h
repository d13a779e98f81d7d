// Reading the screen tests' parameters (server input): regions in device pixels, numbers and
// colours, each refused when it has the wrong kind.
#pragma once

#include <Panelry/geometry.h>

#include <foundation/value.h>

#include <optional>
#include <string>
#include <vector>

namespace Diagnostics {

// The most regions or positions a screen takes.
inline constexpr size_t kVKRMaximumScreenItems = 10000;

// The regions of a "touchMap" (dictionary order), each {"xPos", "yPos", "width", "height"} in
// pixels; none when the map is not a dictionary of such dictionaries or is too large.
std::optional<std::vector<Panelry::Rect>> VKRReadTouchMap(const platform::Value &map);
// A number (any kind); none otherwise.
std::optional<double> VKRReadNumber(const platform::Value &value);

} // namespace Diagnostics
