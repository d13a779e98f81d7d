// Property-list dates as text: "yyyy-MM-ddTHH:mm:ssZ" in UTC, whole seconds, as XML property lists
// store them.
//
// Invariants: formatting floors to the second, so a date written and read back lands on the start of
// its second; parsing takes exactly that layout and nothing around it.
#pragma once

#include <foundation/value.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform::formats {

std::string formatPlistDate(Date date);
std::optional<Date> parsePlistDate(std::string_view text);

} // namespace platform::formats
