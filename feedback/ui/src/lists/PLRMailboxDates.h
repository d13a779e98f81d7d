// The two date texts of a mailbox row, from formatters made once and shared by every row: the short
// date shown, and the long date read to accessibility.
#pragma once

#include <foundation/value.h>

#include <string>

namespace PLRMailboxDates {
std::string shortText(platform::Date date);
std::string longText(platform::Date date);
} // namespace PLRMailboxDates
