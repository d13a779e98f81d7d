/*
 * Narrows the text rectangle from the left: x 0, width 300 becomes x 15, width 285.
 */
#include "editor/PLRBugFormTextLabel.h"

void PLRBugFormTextLabel::drawTextInRect(Panelry::GraphicsContext &context, Panelry::Rect rect) {
    Panelry::Rect inset =
        Panelry::Rect::make(rect.minX() + kTextInset, rect.minY(), rect.width() - kTextInset, rect.height());
    Panelry::Label::drawTextInRect(context, inset);
}
