/*
 * Turns each new progress into a clamped value and a redraw request, and each redraw into a ring
 * and a wedge worked out afresh from the current bounds.
 */
#include "lists/PLRRadialProgressView.h"

#include <foundation/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

void PLRRadialProgressView::setProgress(float progress) {
    // Written so that NaN, which fails every comparison, lands on 0.
    progress_ = progress > 1 ? 1.0f : (progress > 0 ? progress : 0.0f);
    setNeedsDisplay();
}

Panelry::Rect PLRRadialProgressView::circleRectForFrame(Panelry::Rect frame) {
    // Taking 2 off leaves 1 free at each end of the shorter side for the stroke: a 40 by 30 frame
    // gives side 28 at (6, 1).
    const double side = std::min(frame.width(), frame.height()) - 2;
    return Panelry::Rect::make((frame.width() - side) / 2, (frame.height() - side) / 2, side, side);
}

void PLRRadialProgressView::drawRect(Panelry::GraphicsContext &context, Panelry::Rect rect) {
    (void)rect;
    const Panelry::Rect area = bounds();
    // Drawn in a y-up space: falling angles from twelve o'clock run clockwise here and on screen.
    context.translate(0, area.height());
    context.scale(1, -1);
    const Panelry::Color colour = tintColor();
    const Panelry::Rect circle = circleRectForFrame(area);
    context.strokeEllipse(circle, colour, 1);
    const Panelry::Point centre = circle.center();
    const double start = std::numbers::pi / 2;
    context.moveTo(centre);
    // The sweep subtracts its share of a full turn from twelve o'clock (pi / 2), so a progress of
    // 0.25 ends at angle 0, three o'clock.
    context.addArc(centre, circle.width() / 2, start, start - 2 * std::numbers::pi * progress_, true);
    context.closePath();
    context.fillPath(colour);
}

std::vector<std::string> PLRRadialProgressView::dumpFacts() const {
    return {platform::format("progress=%.2f", static_cast<double>(progress_))};
}
