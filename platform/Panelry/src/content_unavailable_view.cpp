// The content-unavailable view's button and what the dump shows of it.
#include <Panelry/controls.h>
#include <Panelry/main_thread.h>

namespace Panelry {

// Each call replaces the button as a whole. The old one leaves the view tree before anything else,
// so repeated calls never stack buttons, and an empty title simply removes it.
void ContentUnavailableView::setButton(std::string title, std::function<void()> action) {
    requireMainThread("-[ContentUnavailableView setButtonProperties:]");
    if (button_) {
        button_->removeFromSuperview();
        button_.reset();
    }
    if (title.empty())
        return;
    button_ = Button::make(ButtonType::System, std::move(title));
    if (action)
        button_->addTarget([action = std::move(action)](Control &) { action(); }, kEventTouchUpInside);
    // The frame is computed once from the current bounds: for bounds of 320 by 480 at the origin,
    // x is 160 - 120 = 40 and y is 240 + 40 = 280.
    button_->setFrame(Rect::make(bounds().midX() - 120, bounds().midY() + 40, 240, 44));
    addSubview(button_);
}

std::string ContentUnavailableView::buttonTitle() const { return button_ ? button_->currentTitle() : ""; }

std::vector<std::string> ContentUnavailableView::dumpFacts() const {
    std::vector<std::string> facts = View::dumpFacts();
    if (!secondary_.empty())
        facts.push_back("message=\"" + secondary_ + "\"");
    if (!imageName_.empty())
        facts.push_back("image=" + imageName_);
    return facts;
}

} // namespace Panelry
