// Colours the list screens share: the application's tint as a toolkit colour, and light grey.
#pragma once

#include <PlumoraData/constants.h>

#include <Panelry/geometry.h>

inline Panelry::Color PLRListTintColor() {
    const PLRColor &tint = PLRVConstants::tintColor();
    return Panelry::Color::rgba(tint.red, tint.green, tint.blue, tint.alpha);
}

inline Panelry::Color PLRListLightGrayColor() { return Panelry::Color::white(2.0 / 3); }
