// The status screen's label: when its text needs less height than the label has, the text is drawn
// at the bottom of the label instead of its middle (the test screens use it too).
#pragma once

#include <Panelry/controls.h>

namespace Diagnostics {

class VKRVerticalAlignmentLabel : public Panelry::Label {
public:
    using Panelry::Label::Label;
    std::string className() const override { return "VKRVerticalAlignmentLabel"; }

    // The rectangle the label draws in: its bounds moved down by half the spare height (the height
    // kept), so that text centred in it sits at the bottom. The bounds themselves when the text
    // fills them or more.
    static Panelry::Rect drawingRect(Panelry::Rect bounds, double textHeight);
    // Where the text lands: centred in the drawing rectangle.
    static Panelry::Rect textRect(Panelry::Rect bounds, double textHeight);

    void drawRect(Panelry::GraphicsContext &context, Panelry::Rect rect) override;
};

} // namespace Diagnostics
