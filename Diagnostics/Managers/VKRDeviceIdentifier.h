// The device identifier of the session request: a serial number carried inside a random UUID so it
// does not show plainly. The UUID's upper-case text keeps its five groups; the serial's first twelve
// characters, cut into four chunks of three, fill the gaps after groups 1 to 4 in the order chunk 2,
// chunk 4, chunk 1, chunk 3: "G1-c2-G2-c4-G3-c1-G4-c3-G5", 52 characters. The server reads it back
// the same way (testing/diagserver uses this header).
//
// Invariants: characters are UTF-16 units; a serial shorter than twelve, or whose first twelve are
// not all ASCII letters and digits (a "-" would break the nine fields), gives none.
#pragma once

#include <foundation/uuid.h>

#include <optional>
#include <string>
#include <string_view>

namespace Diagnostics {

inline constexpr size_t kVKRDeviceIdentifierLength = 52;
inline constexpr size_t kVKRDeviceIdentifierSerialLength = 12;

// A new identifier for the serial, around a new random UUID.
std::optional<std::string> VKRDeviceIdentifierForSerial(std::string_view serial);
// The identifier for the serial around the given UUID.
std::optional<std::string> VKRDeviceIdentifierForSerial(std::string_view serial, const platform::UUID &uuid);
// The twelve serial characters an identifier carries; none when it is not one this scheme makes.
std::optional<std::string> VKRSerialFromDeviceIdentifier(std::string_view identifier);

} // namespace Diagnostics
