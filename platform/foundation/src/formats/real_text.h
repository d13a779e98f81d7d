// Reals as text in the shortest form that reads back to the same double ("1", "0.5", "1e+300"), as
// both JSON and XML property lists write them.
#pragma once

#include <charconv>
#include <string>

namespace platform::formats {

inline void appendShortestReal(std::string &out, double d) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    out.append(buffer, end);
}

template <typename Integer> inline void appendInteger(std::string &out, Integer i) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, i);
    out.append(buffer, end);
}

} // namespace platform::formats
