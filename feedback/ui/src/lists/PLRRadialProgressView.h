// A pie-shaped progress indicator: a thin circle in the tint colour, filled clockwise from twelve
// o'clock by the progress.
#pragma once

#include <Panelry/view.h>

class PLRRadialProgressView : public Panelry::View {
public:
    using Panelry::View::View;
    std::string className() const override { return "PLRRadialProgressView"; }

    float progress() const { return progress_; }
    // Kept within 0 to 1: above 1 reads 1, anything not above 0 (NaN included) reads 0.
    void setProgress(float progress);
    // The square the circle is drawn in: the smaller side less 2, centred in a rectangle of the
    // given size at the origin (the given origin is ignored).
    static Panelry::Rect circleRectForFrame(Panelry::Rect frame);

    void drawRect(Panelry::GraphicsContext &context, Panelry::Rect rect) override;
    std::vector<std::string> dumpFacts() const override;

private:
    float progress_ = 0;
};
