// The crash report's log lines: each written through the time-limited logSafely().
#pragma once

#include <foundation/log.h>

#include <string>

namespace Faultscribe {

void crashLog(platform::log::Level level, std::string text);

} // namespace Faultscribe
