// The framework's resources: English texts for its keys, its notification icon, and its log.
#pragma once

#include <foundation/value.h>

#include <optional>
#include <string>
#include <string_view>

namespace Motravia {

// The English text of `key`; the key itself for an unknown key.
std::string MVKLocalizedStringForKey(std::string_view key);
// The PNG bytes of a named image of the framework ("MotrelNotificationIcon"), or none.
std::optional<platform::Data> MVKImageNamed(std::string_view name);

// One line of the car-pairing log (the system log, sender "Motravia"). Callers never hand it
// passwords or credentials dictionaries.
void MVKLog(std::string_view text);

} // namespace Motravia
