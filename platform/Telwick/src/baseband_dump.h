// Writing a baseband dump group once its delay has passed.
#pragma once

#include <foundation/result.h>

#include <string>
#include <string_view>

namespace Telwick::detail {

// Reads the dump behaviour now and schedules the dump (or refuses it).
platform::Status requestBasebandDump(std::string_view reason);

// Writes one group now; its name ("log-bb-...-<n>"), or the error.
platform::Result<std::string> writeBasebandDump(const std::string &reason);

} // namespace Telwick::detail
