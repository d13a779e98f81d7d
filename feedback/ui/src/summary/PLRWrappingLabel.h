// A label of any number of lines whose width comes from the constraints around it: it asks for no
// width of its own, only the height its text needs at its preferred width.
#pragma once

#include <Panelry/controls.h>

class PLRWrappingLabel : public Panelry::Label {
public:
    static std::shared_ptr<PLRWrappingLabel> make(std::string text, Panelry::Font font, Panelry::Color color);
    Panelry::Size intrinsicContentSize() const override;
};
