// Whether an answer value counts as empty: nothing, the null value, an empty text or a text of only
// white space and line breaks. Any other value is not blank.
#pragma once

#include <foundation/value.h>

#include <optional>

bool PLRIsBlankString(const std::optional<platform::Value> &value);
