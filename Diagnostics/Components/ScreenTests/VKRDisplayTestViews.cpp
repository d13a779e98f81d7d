/*
 * Draws the outline of a mark while it is dragged and builds the finished marks. DrawableView
 * paints from the public fields its owner sets, so a change shows only after the owner asks for a
 * redraw. The ShapeView factories share one helper and differ in colours, opacity and corner
 * radius.
 */
#include "VKRDisplayTestViews.h"

namespace Diagnostics {

DrawableView::DrawableView(Panelry::Rect frame, Panelry::Color fill, Panelry::Color edge)
    : Panelry::View(frame), rectangleEdgeColor(edge), rectangleFillColor(fill) {
    setBackgroundColor(Panelry::Color::clear());
}

void DrawableView::drawRect(Panelry::GraphicsContext &context, Panelry::Rect rect) {
    (void)rect;
    context.fillRect(frame(), Panelry::Color::clear());
    if (!shouldDraw)
        return;
    context.record("line cap round");
    context.moveTo(originPoint);
    context.fillRect(rectangle, rectangleFillColor);
    context.strokeRect(rectangle, rectangleEdgeColor, 2.0);
}

namespace {

std::shared_ptr<ShapeView> shape(Panelry::Rect frame, Panelry::Color background, Panelry::Color border,
                                 double alpha) {
    auto view = std::make_shared<ShapeView>(frame);
    view->setBackgroundColor(background);
    view->mutableLayer().borderColor = border;
    view->mutableLayer().borderWidth = 2.0;
    view->mutableLayer().masksToBounds = true;
    view->setClipsToBounds(true);
    view->setAlpha(alpha);
    return view;
}

} // namespace

std::shared_ptr<ShapeView> ShapeView::rectangleWithFrame(Panelry::Rect frame, Panelry::Color borderColor,
                                                         Panelry::Color fillColor) {
    // The helper takes the background before the border, the reverse of this method's order.
    return shape(frame, fillColor, borderColor, 0.5);
}

std::shared_ptr<ShapeView> ShapeView::circleWithFrame(Panelry::Rect frame, double radius,
                                                      Panelry::Color color) {
    auto view = shape(frame, Panelry::Color::clear(), color, 0.75);
    // The outline is a true circle only for a square frame whose radius is half its side, such as
    // 20 for a side of 40.
    view->mutableLayer().cornerRadius = radius;
    return view;
}

} // namespace Diagnostics
