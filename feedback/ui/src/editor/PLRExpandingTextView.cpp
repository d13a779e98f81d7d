/*
 * Reacts to text changes by measuring the text at the current width and storing the result as the
 * content size, which tells the delegate when the height differs. The view does not resize its own
 * frame; that is left to whoever holds it. Instances that should react to typing must come from
 * make, because the constructor registers no observer.
 */
#include "editor/PLRExpandingTextView.h"

#include <limits>

namespace {

// One text view measures every expanding view's text; it lives for the whole process.
Panelry::TextView &measuringTextView() {
    static auto *view = new std::shared_ptr<Panelry::TextView>(std::make_shared<Panelry::TextView>());
    return **view;
}

} // namespace

std::shared_ptr<PLRExpandingTextView> PLRExpandingTextView::make(Panelry::Rect frame) {
    auto view = std::make_shared<PLRExpandingTextView>(frame);
    // The observer holds the view weakly, so observing does not keep it alive. The null object
    // lets in changes from other text views too; those measure the same height again and so do not
    // reach the delegate.
    std::weak_ptr<PLRExpandingTextView> weak = view;
    view->observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        Panelry::kTextViewTextDidChangeNotification, nullptr,
        [weak](const platform::Notification &notification) {
            if (auto self = weak.lock())
                self->didChange(notification);
        });
    return view;
}

PLRExpandingTextView::PLRExpandingTextView(Panelry::Rect frame) : Panelry::TextView(frame) {
    setScrollEnabled(false);
    placeholderLabel_ = Panelry::Label::make();
    placeholderLabel_->setTextColor(Panelry::Color::white(0.5));
    placeholderLabel_->setNumberOfLines(0);
    addSubview(placeholderLabel_);
}

PLRExpandingTextView::~PLRExpandingTextView() { observer_.remove(); }

// Measuring from here changes the shared view's text, so without the early return each measurement
// would start another one and recurse without end.
void PLRExpandingTextView::didChange(const platform::Notification &notification) {
    // Measuring sets the shared view's text, which is announced like any other change.
    if (notification.object == static_cast<const void *>(&measuringTextView()))
        return;
    double width = frame().width();
    setContentSize({width, heightNeededForContentWidth(width)});
    placeholderLabel_->setHidden(!text().empty());
}

// Text, font and insets are all copied over because the shared view still carries those of the
// last caller. The height is left unbounded so that only the width limits the text. Being shared
// and unlocked, the measuring view must not be used from two threads at once.
double PLRExpandingTextView::heightNeededForContentWidth(double width) const {
    auto &measure = measuringTextView();
    measure.setText(text());
    measure.setFont(font());
    measure.setTextContainerInset(textContainerInset());
    return measure.sizeThatFits({width, std::numeric_limits<double>::max()}).height;
}

void PLRExpandingTextView::setContentSize(Panelry::Size size) {
    // Only the height counts: going from 300x40 to 280x40 just stores the size, while 300x40 to
    // 300x57 also calls the delegate. The size is stored before the call, so a nested call with
    // the same height stops here.
    bool heightChanged = size.height != contentSize_.height;
    contentSize_ = size;
    if (!heightChanged)
        return;
    if (auto expanding = std::dynamic_pointer_cast<PLRExpandingTextViewDelegate>(delegate()))
        expanding->textViewDidChangeContentHeight(*this);
}

std::string PLRExpandingTextView::placeholderText() const { return placeholderLabel_->text(); }

void PLRExpandingTextView::setPlaceholderText(const std::string &text) {
    if (text == placeholderLabel_->text())
        return;
    placeholderLabel_->setText(text);
    placeholderLabel_->sizeToFit();
    setNeedsLayout();
}

void PLRExpandingTextView::setPlaceholderAttributedText(const platform::AttributedText &text) {
    // The first run's point size is used for the whole placeholder; text without runs keeps the
    // label's current size.
    Panelry::Font font = Panelry::Font::systemFont(
        text.runs().empty() ? placeholderLabel_->font().pointSize : text.runs().front().attributes.pointSize);
    if (text.string() == placeholderLabel_->text() && font == placeholderLabel_->font())
        return;
    placeholderLabel_->setText(text.string());
    placeholderLabel_->setFont(font);
    placeholderLabel_->sizeToFit();
    setNeedsLayout();
}

void PLRExpandingTextView::layoutSubviews() {
    Panelry::TextView::layoutSubviews();
    placeholderLabel_->setHidden(!text().empty());
    Panelry::Rect b = bounds();
    // Bounds of 320x60 at the origin give a label at (15, 10) of 290x35, which sizeToFit then
    // adjusts to the text.
    placeholderLabel_->setFrame(
        Panelry::Rect::make(b.minX() + 15, b.minY() + 10, b.width() - 30, b.height() - 25));
    placeholderLabel_->sizeToFit();
}
