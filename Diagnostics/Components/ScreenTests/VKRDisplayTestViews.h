// The views of the display pattern screen: the page's image view with its drawing layer, the
// drawing layer that outlines the mark being dragged, and the finished marks.
//
// Invariants: the drawing layer draws nothing unless shouldDraw is on; a mark is a half-transparent
// bordered rectangle clipped to its bounds.
#pragma once

#include <Panelry/controls.h>
#include <Panelry/graphics.h>
#include <Panelry/view.h>

#include <memory>
#include <string>

namespace Diagnostics {

class DrawableView : public Panelry::View {
public:
    DrawableView(Panelry::Rect frame, Panelry::Color rectangleFillColor, Panelry::Color rectangleEdgeColor);
    std::string className() const override { return "DrawableView"; }

    Panelry::Point originPoint;
    Panelry::Rect rectangle;
    bool shouldDraw = false;
    Panelry::Color rectangleEdgeColor;
    Panelry::Color rectangleFillColor;

    void drawRect(Panelry::GraphicsContext &context, Panelry::Rect rect) override;
};

class VKRDisplayTestImageView : public Panelry::ImageView {
public:
    using Panelry::ImageView::ImageView;
    std::string className() const override { return "VKRDisplayTestImageView"; }
    std::shared_ptr<DrawableView> drawableView;
};

class ShapeView : public Panelry::View {
public:
    using Panelry::View::View;
    std::string className() const override { return "ShapeView"; }
    static std::shared_ptr<ShapeView> rectangleWithFrame(Panelry::Rect frame, Panelry::Color borderColor,
                                                         Panelry::Color fillColor);
    static std::shared_ptr<ShapeView> circleWithFrame(Panelry::Rect frame, double radius,
                                                      Panelry::Color color);
};

} // namespace Diagnostics
