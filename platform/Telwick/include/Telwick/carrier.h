// The cellular subscription's carrier name, as the telephony property list under the device root
// holds it.
//
// Invariant: read on every call; no list, a malformed one (logged once), no "CarrierName" text or an
// empty one give none. The list also holds the mobile-equipment information (Telwick/telephony.h).
#pragma once

#include <optional>
#include <string>

namespace Telwick {

inline constexpr const char *kCarrierPath = "/System/Library/Telwick/Carrier.plist";
inline constexpr const char *kCarrierNameKey = "CarrierName";

std::optional<std::string> carrierName();

} // namespace Telwick
