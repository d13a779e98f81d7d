// Colours from hexadecimal text ("#fff", "ffffff"), for the status screen and the test screens.
//
// Invariants: a leading "#" is dropped only when more follows; three digits are doubled, six read
// as pairs; each channel is divided by 256 (so "ff" is 255/256), alpha is 1. Any other length, or a
// channel that is not hexadecimal, gives black.
#pragma once

#include <Panelry/geometry.h>

#include <string_view>

namespace Diagnostics {

Panelry::Color colorWithHexValue(std::string_view hex);

} // namespace Diagnostics
