// The images of the device's shared library caches as report text: per cache "\nGlobal binary
// images <architecture>:\n" and one line per image ("0x%08llx\t<uuid>\n", slid by the report's
// slide for that cache; an image without a UUID shows its unslid address).
//
// Invariants: the caches' image lists are read once per process (under a once guard); the slides
// are each report's own.
#pragma once

#include <stallmond/describer.h>

#include <string>

namespace Faultscribe {

std::string globalImagesText(const stallmond::SlideMap &slides);

} // namespace Faultscribe
