/*
 * Draws a label's text at the bottom by adding two halves of the spare height: drawingRect moves
 * the bounds down by one, and textRect centres the measured text in them with the other.
 */
#include "VKRVerticalAlignmentLabel.h"

namespace Diagnostics {

Panelry::Rect VKRVerticalAlignmentLabel::drawingRect(Panelry::Rect bounds, double textHeight) {
    if (textHeight < bounds.height())
        bounds.origin.y += (bounds.height() - textHeight) / 2;
    return bounds;
}

Panelry::Rect VKRVerticalAlignmentLabel::textRect(Panelry::Rect bounds, double textHeight) {
    Panelry::Rect drawing = drawingRect(bounds, textHeight);
    // Text 40 high in 30 gives y = -5, so it overflows equally above and below.
    drawing.origin.y += (drawing.height() - textHeight) / 2;
    drawing.size.height = textHeight;
    return drawing;
}

void VKRVerticalAlignmentLabel::drawRect(Panelry::GraphicsContext &context, Panelry::Rect rect) {
    Panelry::View::drawRect(context, rect);
    const Panelry::Rect measured = textRectForBounds(bounds(), numberOfLines());
    Panelry::Rect text = textRect(bounds(), measured.height());
    text.size.width = measured.width();
    drawTextInRect(context, text);
}

} // namespace Diagnostics
