/*
 * Converts untyped parameter values after checking their kinds; one bad region refuses the whole
 * map, so callers never get a partial list.
 */
#include "VKRScreenTestParameters.h"

namespace Diagnostics {

std::optional<double> VKRReadNumber(const platform::Value &value) {
    if (!value.isNumber())
        return std::nullopt;
    return value.asDouble();
}

std::optional<std::vector<Panelry::Rect>> VKRReadTouchMap(const platform::Value &map) {
    const auto *entries = map.asDictionary();
    // An empty dictionary gives an empty list rather than a refusal; 10000 entries pass, 10001 do
    // not.
    if (!entries || entries->size() > kVKRMaximumScreenItems)
        return std::nullopt;
    std::vector<Panelry::Rect> regions;
    for (const auto &[name, region] : *entries) {
        (void)name;
        if (!region.isDictionary())
            return std::nullopt;
        auto x = region["xPos"].asInt64(), y = region["yPos"].asInt64();
        auto w = region["width"].asInt64(), h = region["height"].asInt64();
        // Each !x asks whether the conversion gave nothing, not whether the number is zero, so a
        // region at 0, 0 is accepted.
        if (!region["xPos"].isNumber() || !region["yPos"].isNumber() || !region["width"].isNumber() ||
            !region["height"].isNumber() || !x || !y || !w || !h)
            return std::nullopt;
        regions.push_back(Panelry::Rect::make(static_cast<double>(*x), static_cast<double>(*y),
                                              static_cast<double>(*w), static_cast<double>(*h)));
    }
    return regions;
}

} // namespace Diagnostics
