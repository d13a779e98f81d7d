// The shared look of the summary's group views and file rows. Fonts are asked for each time a view
// is built, so that a rebuild follows the preferred text size; the colours are made once.
#pragma once

#include <Panelry/geometry.h>
#include <Panelry/graphics.h>

namespace PLRSummaryStyle {

inline constexpr const char *kGroupTitleFontName = "Helvetica Neue";

Panelry::Font groupTitleFont();
Panelry::Font questionFont();
Panelry::Font answerFont();
Panelry::Font fileRowFont();

const Panelry::Color &groupTitleColor();
const Panelry::Color &placeholderColor();
const Panelry::Color &missingFileColor();
const Panelry::Color &dividerColor();

} // namespace PLRSummaryStyle
