/*
 * Keeps a placeholder label's visibility in step with the text, both on text-change notifications
 * and directly from setText. Visibility and position are handled apart: a label that reappears
 * only requests a layout pass, and layoutSubviews then places it. Views made through the
 * constructor alone do not observe notifications.
 */
#include "editor/PLRPlaceholderTextView.h"

#include <Panelry/graphics.h>

#include <algorithm>

std::shared_ptr<PLRPlaceholderTextView> PLRPlaceholderTextView::make(Panelry::Rect frame) {
    auto view = std::make_shared<PLRPlaceholderTextView>(frame);
    std::weak_ptr<PLRPlaceholderTextView> weak = view;
    view->observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        Panelry::kTextViewTextDidChangeNotification, nullptr, [weak](const platform::Notification &) {
            if (auto self = weak.lock())
                self->updatePlaceholderVisibility();
        });
    return view;
}

PLRPlaceholderTextView::PLRPlaceholderTextView(Panelry::Rect frame) : Panelry::TextView(frame) {
    placeholderLabel_ = Panelry::Label::make();
    placeholderLabel_->setFont(font());
    placeholderLabel_->setTextColor(Panelry::Color::white(0.5));
    placeholderLabel_->setNumberOfLines(0);
    addSubview(placeholderLabel_);
}

PLRPlaceholderTextView::~PLRPlaceholderTextView() { observer_.remove(); }

void PLRPlaceholderTextView::setText(std::string text) {
    Panelry::TextView::setText(std::move(text));
    // The direct update also serves a view built without make, which has no observer.
    updatePlaceholderVisibility();
}

void PLRPlaceholderTextView::updatePlaceholderVisibility() {
    bool wasHidden = placeholderLabel_->isHidden();
    placeholderLabel_->setHidden(!text().empty());
    // Layout skips a hidden label, so its frame may be out of date when it comes back; hiding it
    // needs no layout.
    if (wasHidden && !placeholderLabel_->isHidden())
        setNeedsLayout();
}

void PLRPlaceholderTextView::layoutSubviews() {
    Panelry::TextView::layoutSubviews();
    if (placeholderLabel_->isHidden())
        return;
    bringSubviewToFront(*placeholderLabel_);
    // The platform's line-fragment padding inside the text container.
    constexpr double kLineFragmentPadding = 5;
    // With insets of 8 on all sides and bounds of 200x40, left and right are 13 and top is 8.5, so
    // the label is 174 wide. Its height is capped at 40 - 8.5 - 8 = 23.5, which keeps a long
    // placeholder inside the view.
    Panelry::EdgeInsets inset = textContainerInset();
    double left = inset.left + kLineFragmentPadding;
    double right = inset.right + kLineFragmentPadding;
    double top = inset.top + 0.5;
    Panelry::Rect b = bounds();
    double width = b.width() - left - right;
    double fitting = placeholderLabel_->sizeThatFits({width, 0}).height;
    double height = std::min(fitting, b.height() - top - inset.bottom);
    placeholderLabel_->setFrame(Panelry::Rect::make(b.minX() + left, b.minY() + top, width, height));
}
