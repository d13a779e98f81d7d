// The serial numbers of the wrist devices this phone knows, from the paired-device registry.
//
// Invariants: every device the registry lists counts, paired now or not, in the registry's order;
// a device whose serial-number property is missing, empty or no text is skipped.
#pragma once

#include <string>
#include <vector>

namespace Diagnostics {

std::vector<std::string> getTellisSerialNumbers();

} // namespace Diagnostics
