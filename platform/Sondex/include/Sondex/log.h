// The framework's two logs: the levelled "Sondex" facility of Helmkit (level 4 for failures, 6 for
// details; a record is made only when the process maximum accepts its level), and the platform's
// plain log, which is the system log under the program's name.
#pragma once

#include <Helmkit/log.h>

#include <string_view>

inline constexpr int kSDQLogFailure = 4;
inline constexpr int kSDQLogDetail = 6;

template <typename... Args> void SDQLog(int level, std::string_view format, const Args &...args) {
    Helmkit::facilityLog(Helmkit::kSondexFacility).logf(level, format, args...);
}

// One line of the plain log.
void SDQPlainLog(std::string_view text);
template <typename... Args> void SDQPlainLogf(std::string_view format, const Args &...args) {
    SDQPlainLog(platform::format(format, args...));
}
