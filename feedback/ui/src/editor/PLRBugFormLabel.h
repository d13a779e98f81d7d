// A multi-line label that keeps its wrapping width equal to its width.
#pragma once

#include <Panelry/controls.h>

class PLRBugFormLabel : public Panelry::Label {
public:
    using Panelry::Label::Label;
    std::string className() const override { return "PLRBugFormLabel"; }
    void layoutSubviews() override;
};
