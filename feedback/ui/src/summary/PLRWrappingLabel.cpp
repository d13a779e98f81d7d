/*
 * Builds labels that wrap over as many lines as needed, with zero lines meaning no limit. Width is
 * reported as -1, no intrinsic size, so surrounding constraints decide it.
 */
#include "summary/PLRWrappingLabel.h"

std::shared_ptr<PLRWrappingLabel> PLRWrappingLabel::make(std::string text, Panelry::Font font,
                                                         Panelry::Color color) {
    auto label = std::make_shared<PLRWrappingLabel>();
    label->setText(std::move(text));
    label->setNumberOfLines(0);
    label->setFont(font);
    label->setTextColor(color);
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    return label;
}

Panelry::Size PLRWrappingLabel::intrinsicContentSize() const {
    return {-1, Panelry::Label::intrinsicContentSize().height};
}
