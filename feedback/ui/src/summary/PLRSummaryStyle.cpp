/*
 * Supplies the fonts and colours of the summary rows. Fonts are derived from the preferred text
 * styles on each call, while each colour is a function-local static returned by reference.
 */
#include "summary/PLRSummaryStyle.h"

namespace PLRSummaryStyle {

// Scales with the headline style: a headline of 17 points gives a title of 20.4.
Panelry::Font groupTitleFont() {
    return Panelry::Font::named(kGroupTitleFontName,
                                1.2 * Panelry::Font::preferredFontForTextStyle("headline").pointSize);
}

// Takes its size from the body style but is bold, which sets questions apart from their answers.
Panelry::Font questionFont() {
    return Panelry::Font::boldSystemFont(Panelry::Font::preferredFontForTextStyle("body").pointSize);
}

Panelry::Font answerFont() { return Panelry::Font::preferredFontForTextStyle("subheadline"); }

Panelry::Font fileRowFont() { return Panelry::Font::preferredFontForTextStyle("subheadline"); }

const Panelry::Color &groupTitleColor() {
    static const Panelry::Color grey = Panelry::Color::white(0.5);
    return grey;
}

const Panelry::Color &placeholderColor() {
    static const Panelry::Color lightGrey = Panelry::Color::white(2.0 / 3.0);
    return lightGrey;
}

const Panelry::Color &missingFileColor() {
    static const Panelry::Color red = Panelry::Color::rgba(1, 0, 0);
    return red;
}

const Panelry::Color &dividerColor() {
    static const Panelry::Color divider = Panelry::Color::white(0.8);
    return divider;
}

} // namespace PLRSummaryStyle
