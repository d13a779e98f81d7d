// The text editor's footer label: its text is drawn 15 points in from the left.
#pragma once

#include <Panelry/controls.h>

class PLRBugFormTextLabel : public Panelry::Label {
public:
    using Panelry::Label::Label;
    std::string className() const override { return "PLRBugFormTextLabel"; }
    static constexpr double kTextInset = 15;
    void drawTextInRect(Panelry::GraphicsContext &context, Panelry::Rect rect) override;
};
