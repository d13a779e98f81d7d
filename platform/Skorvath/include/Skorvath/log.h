// The map-data framework's levelled log: records under a category at the system log's levels.
// Debug records (level 7) carry message contents, so they are kept only when the default
// "LogLevel" (6 unless set) is 7; below the level nothing is formatted.
#pragma once

#include <foundation/format.h>
#include <foundation/log.h>

#include <string>
#include <string_view>

bool SKVLogEnabled(std::string_view category, platform::log::Level level);
void SKVLogText(std::string_view category, platform::log::Level level, std::string_view text);

template <typename... Args>
void SKVLog(std::string_view category, platform::log::Level level, std::string_view fmt,
            const Args &...args) {
    if (SKVLogEnabled(category, level))
        SKVLogText(category, level, platform::format(fmt, args...));
}
