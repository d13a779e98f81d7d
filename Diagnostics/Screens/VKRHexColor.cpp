#include "VKRHexColor.h"

#include <optional>
#include <string>

namespace Diagnostics {
namespace {

std::optional<int> hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

} // namespace

Panelry::Color colorWithHexValue(std::string_view hex) {
    if (hex.size() > 1 && hex.front() == '#')
        hex.remove_prefix(1);
    std::string digits;
    if (hex.size() == 3)
        for (char c : hex)
            digits += std::string(2, c);
    else if (hex.size() == 6)
        digits = hex;
    else
        return Panelry::Color::black();
    double channels[3];
    for (int i = 0; i < 3; ++i) {
        auto high = hexDigit(digits[2 * i]);
        auto low = hexDigit(digits[2 * i + 1]);
        if (!high || !low)
            return Panelry::Color::black();
        channels[i] = (*high * 16 + *low) / 256.0;
    }
    return Panelry::Color::rgba(channels[0], channels[1], channels[2], 1);
}

} // namespace Diagnostics
