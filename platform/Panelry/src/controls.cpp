// Controls and simple views.
#include <Panelry/controls.h>

#include <Panelry/main_thread.h>

#include <foundation/format.h>

#include <cmath>

namespace Panelry {

// ---- Control ----

void Control::setEnabled(bool on) {
    requireMainThread("-[Control setEnabled:]");
    enabled_ = on;
}

void Control::setSelected(bool on) {
    requireMainThread("-[Control setSelected:]");
    selected_ = on;
}

void Control::setHighlighted(bool on) {
    requireMainThread("-[Control setHighlighted:]");
    highlighted_ = on;
}

// The flags combine, so a disabled and selected control answers both bits. Button looks up its
// images by this exact combination.
ControlState Control::state() const {
    ControlState s = kStateNormal;
    if (highlighted_)
        s |= kStateHighlighted;
    if (!enabled_)
        s |= kStateDisabled;
    if (selected_)
        s |= kStateSelected;
    return s;
}

void Control::addTarget(Action action, ControlEvents events) {
    requireMainThread("-[Control addTarget:action:forControlEvents:]");
    targets_.push_back({std::move(action), events});
}

// The target pointer serves only as an identity for removeTarget to compare; it is not
// dereferenced or kept alive here.
void Control::addTarget(const void *target, Action action, ControlEvents events) {
    requireMainThread("-[Control addTarget:action:forControlEvents:]");
    targets_.push_back({std::move(action), events, target});
}

// Clears only the given event bits for the target's entries. An entry registered for touch down
// and touch up inside still fires for touch up inside after touch down is removed.
void Control::removeTarget(const void *target, ControlEvents events) {
    requireMainThread("-[Control removeTarget:action:forControlEvents:]");
    for (auto &t : targets_)
        if (t.owner == target)
            t.events &= ~events;
    // An entry with no bits left can never fire. The sweep covers all owners, so an entry added
    // with no events at all goes too.
    std::erase_if(targets_, [](const Target &t) { return t.events == 0; });
}

// Runs matching actions in the order they were added, each entry once even when several of its
// bits match. The enabled flag is not consulted here; Switch::toggle and Driver::tapView check it
// before they send.
void Control::sendActionsForControlEvents(ControlEvents events) {
    requireMainThread("-[Control sendActionsForControlEvents:]");
    // An action may release the control, so it is held until the loop ends; this requires
    // shared_ptr ownership.
    auto keep = shared_from_this();
    // Because of the copy, an action removed by an earlier one still runs in this round, and a
    // newly added one waits for the next.
    auto targets = targets_; // an action may add or remove targets
    for (auto &t : targets)
        if ((t.events & events) && t.action)
            t.action(*this);
}

AccessibilityTraits Control::accessibilityTraits() const {
    AccessibilityTraits t = View::accessibilityTraits();
    if (!enabled_)
        t |= kTraitNotEnabled;
    if (selected_)
        t |= kTraitSelected;
    return t;
}

std::vector<std::string> Control::dumpFacts() const {
    std::vector<std::string> facts = View::dumpFacts();
    if (!enabled_)
        facts.push_back("disabled");
    if (selected_)
        facts.push_back("selected");
    return facts;
}

// ---- Label ----

std::shared_ptr<Label> Label::make(std::string text) {
    auto label = std::make_shared<Label>();
    label->text_ = std::move(text);
    return label;
}

void Label::setText(std::string text) {
    requireMainThread("-[Label setText:]");
    text_ = std::move(text);
    // New text can change both what is drawn and the measured size, so drawing and layout are both
    // requested.
    setNeedsDisplay();
    setNeedsLayout();
}

void Label::setFont(Font font) {
    requireMainThread("-[Label setFont:]");
    font_ = std::move(font);
}

void Label::setTextColor(Color c) {
    requireMainThread("-[Label setTextColor:]");
    textColor_ = c;
}

void Label::setTextAlignment(TextAlignment a) {
    requireMainThread("-[Label setTextAlignment:]");
    alignment_ = a;
}

void Label::setNumberOfLines(int n) {
    requireMainThread("-[Label setNumberOfLines:]");
    numberOfLines_ = n;
}

void Label::setPreferredMaxLayoutWidth(double w) {
    requireMainThread("-[Label setPreferredMaxLayoutWidth:]");
    preferredMaxLayoutWidth_ = w;
}

// A single line is measured with 0 as its maximum width, and the result is then cut to the bounds:
// a line measuring 150 in bounds 100 wide gives 100. With bounds of zero width the measured width
// stands. The height is not cut.
Rect Label::textRectForBounds(Rect bounds, int numberOfLines) const {
    Size s = measureText(text_, font_, numberOfLines == 1 ? 0 : bounds.width(), numberOfLines);
    return Rect{bounds.origin, {std::min(s.width, bounds.width() > 0 ? bounds.width() : s.width), s.height}};
}

void Label::drawTextInRect(GraphicsContext &context, Rect rect) {
    // The rect comes in the label's own coordinates and must be converted before it reaches the
    // context, as in ImageView::drawRect.
    context.drawText(text_, convertRectToView(rect, nullptr), font_);
}

Size Label::sizeThatFits(Size size) const {
    double maxWidth = numberOfLines_ == 1 ? 0 : size.width;
    return measureText(text_, font_, maxWidth, numberOfLines_);
}

// No size is offered here, so wrapping uses preferredMaxLayoutWidth_, where sizeThatFits uses the
// width it is given.
Size Label::intrinsicContentSize() const {
    double maxWidth = numberOfLines_ == 1 ? 0 : preferredMaxLayoutWidth_;
    return measureText(text_, font_, maxWidth, numberOfLines_);
}

// The base class draws first so that the text lands on top of it.
void Label::drawRect(GraphicsContext &context, Rect rect) {
    View::drawRect(context, rect);
    drawTextInRect(context, textRectForBounds(rect, numberOfLines_));
}

bool Label::isAccessibilityElement() const { return accessibilityElementSetting().value_or(true); }

// A label set by the user wins even if it is an empty string; only an unset one falls back to the
// text.
std::string Label::accessibilityLabel() const { return userAccessibilityLabel().value_or(text_); }

AccessibilityTraits Label::accessibilityTraits() const {
    return View::accessibilityTraits() | kTraitStaticText;
}

// ---- ImageView ----

std::shared_ptr<ImageView> ImageView::make(ImageRef image) {
    auto view = std::make_shared<ImageView>();
    view->image_ = std::move(image);
    // Only this factory sizes the view to its image, at the origin; setImage leaves the frame
    // alone.
    if (view->image_)
        view->setFrame(Rect{{}, view->image_->size()});
    return view;
}

void ImageView::setImage(ImageRef image) {
    requireMainThread("-[ImageView setImage:]");
    image_ = std::move(image);
    setNeedsDisplay();
}

// Without an image both dimensions are -1, so callers must be ready for a negative size.
Size ImageView::intrinsicContentSize() const { return image_ ? image_->size() : Size{-1, -1}; }

void ImageView::drawRect(GraphicsContext &context, Rect rect) {
    View::drawRect(context, rect);
    if (image_)
        context.drawImage(*image_, convertRectToView(rect, nullptr));
}

// The base facts are left out. A named image shows its name, and an unnamed one its size, such as
// "image=24x24".
std::vector<std::string> ImageView::dumpFacts() const {
    if (!image_)
        return {};
    return {"image=" + (image_->name().empty()
                            ? platform::format("%gx%g", image_->size().width, image_->size().height)
                            : image_->name())};
}

// ---- Button ----

std::shared_ptr<Button> Button::make(ButtonType type, std::string title) {
    auto button = std::make_shared<Button>();
    button->type_ = type;
    if (!title.empty())
        button->setTitle(std::move(title));
    return button;
}

// Tries the exact state, then normal, then answers empty. There is no partial match: for
// highlighted plus selected, a title stored for selected alone is passed over in favour of the
// normal one.
std::string Button::titleForState(ControlState state) const {
    auto it = titles_.find(state);
    if (it != titles_.end())
        return it->second;
    it = titles_.find(kStateNormal);
    return it == titles_.end() ? std::string() : it->second;
}

void Button::setTitle(std::string title, ControlState state) {
    requireMainThread("-[Button setTitle:forState:]");
    titles_[state] = std::move(title);
    // The label gets currentTitle() rather than the new string, since the state being set need not
    // be the one the button is in.
    titleLabel_->setText(currentTitle());
}

// Same lookup as titleForState. A null image stored for a state counts as found, so it hides the
// normal image instead of falling back to it.
ImageRef Button::imageForState(ControlState state) const {
    auto it = images_.find(state);
    if (it != images_.end())
        return it->second;
    it = images_.find(kStateNormal);
    return it == images_.end() ? nullptr : it->second;
}

void Button::setImage(ImageRef image, ControlState state) {
    requireMainThread("-[Button setImage:forState:]");
    images_[state] = std::move(image);
}

ImageRef Button::backgroundImageForState(ControlState state) const {
    auto it = backgroundImages_.find(state);
    if (it != backgroundImages_.end())
        return it->second;
    it = backgroundImages_.find(kStateNormal);
    return it == backgroundImages_.end() ? nullptr : it->second;
}

void Button::setBackgroundImage(ImageRef image, ControlState state) {
    requireMainThread("-[Button setBackgroundImage:forState:]");
    backgroundImages_[state] = std::move(image);
}

// Text and image sit side by side, so widths add while the height is the largest of the two and
// 30. Text of 60 by 18 with an image of 20 by 20 gives 80 by 30.
Size Button::intrinsicContentSize() const {
    Size text = measureText(currentTitle(), titleLabel_->font());
    Size image = imageForState(state()) ? imageForState(state())->size() : Size{};
    return {text.width + image.width, std::max({text.height, image.height, 30.0})};
}

Size Button::sizeThatFits(Size size) const {
    (void)size;
    return intrinsicContentSize();
}

// Prefers the user's label, then the title, then the name of the current state's image, so an
// icon-only button can still be found.
std::string Button::accessibilityLabel() const {
    if (userAccessibilityLabel())
        return *userAccessibilityLabel();
    std::string title = currentTitle();
    if (title.empty())
        if (auto image = imageForState(state()))
            return image->name();
    return title;
}

// ---- Switch ----

void Switch::setOn(bool on, bool animated) {
    (void)animated;
    requireMainThread("-[Switch setOn:animated:]");
    on_ = on;
}

// Acts as a user's tap: ignored when disabled, and the event goes out after on_ has changed, so
// actions read the new value. setOn alone sends no event.
void Switch::toggle() {
    if (!isEnabled())
        return;
    setOn(!on_);
    sendActionsForControlEvents(kEventValueChanged);
}

AccessibilityTraits Switch::accessibilityTraits() const {
    return Control::accessibilityTraits() | kTraitButton;
}

Point Switch::accessibilityActivationPoint() const { return accessibilityFrame().center(); }

std::vector<std::string> Switch::dumpFacts() const {
    auto facts = Control::dumpFacts();
    // The on or off fact goes ahead of the inherited ones.
    facts.insert(facts.begin(), on_ ? "on" : "off");
    return facts;
}

// ---- Activity indicator, progress, page control ----

void ActivityIndicatorView::startAnimating() {
    requireMainThread("-[ActivityIndicatorView startAnimating]");
    animating_ = true;
    // An indicator hidden by other means stays hidden when hidesWhenStopped_ is off.
    if (hidesWhenStopped_)
        setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
    requireMainThread("-[ActivityIndicatorView stopAnimating]");
    animating_ = false;
    if (hidesWhenStopped_)
        setHidden(true);
}

// Turning this on while stopped hides the view at once. Turning it off does not bring a hidden
// view back.
void ActivityIndicatorView::setHidesWhenStopped(bool on) {
    hidesWhenStopped_ = on;
    if (on && !animating_)
        setHidden(true);
}

std::vector<std::string> ActivityIndicatorView::dumpFacts() const {
    return {animating_ ? "animating" : "stopped"};
}

// The value jumps at once and is held between 0 and 1; the animated flag is only recorded.
void ProgressView::setProgress(float p, bool animated) {
    requireMainThread("-[ProgressView setProgress:animated:]");
    lastAnimated_ = animated;
    progress_ = std::clamp(p, 0.0f, 1.0f);
}

std::string ProgressView::accessibilityValue() const {
    // Rounds to the nearest whole percent, so 0.666 reads "67%".
    return platform::format("%d%%", static_cast<int>(std::lround(progress_ * 100)));
}

std::vector<std::string> ProgressView::dumpFacts() const { return {"progress=" + accessibilityValue()}; }

void PageControl::setNumberOfPages(int n) {
    requireMainThread("-[PageControl setNumberOfPages:]");
    pages_ = std::max(0, n);
    // The current page must stay inside the new count: page index 4 becomes 2 when the count drops
    // to 3, and 0 when there are no pages. No event is sent for this.
    current_ = std::clamp(current_, 0, std::max(0, pages_ - 1));
}

void PageControl::setCurrentPage(int page) {
    requireMainThread("-[PageControl setCurrentPage:]");
    // The inner max keeps the upper bound from falling to -1 with no pages; std::clamp requires it
    // not to be below the lower bound.
    current_ = std::clamp(page, 0, std::max(0, pages_ - 1));
}

// setCurrentPage clamps, so on the last page nothing moves. Comparing with the earlier value keeps
// a step that changed nothing from sending an event.
void PageControl::accessibilityIncrement() {
    int before = current_;
    setCurrentPage(current_ + 1);
    if (current_ != before)
        sendActionsForControlEvents(kEventValueChanged);
}

void PageControl::accessibilityDecrement() {
    int before = current_;
    setCurrentPage(current_ - 1);
    if (current_ != before)
        sendActionsForControlEvents(kEventValueChanged);
}

std::vector<std::string> PageControl::dumpFacts() const {
    // Pages are stored from 0 but shown from 1, so index 0 of 3 reads "page=1/3".
    return {platform::format("page=%d/%d", current_ + 1, pages_)};
}

std::vector<std::string> VisualEffectView::dumpFacts() const { return {platform::format("blur=%d", style_)}; }

// Replaces all three values together, so an empty argument clears the earlier one. The button is
// separate and is changed through setButton.
void ContentUnavailableView::setConfiguration(std::string text, std::string secondaryText,
                                              std::string imageName) {
    requireMainThread("-[ContentUnavailableView setConfiguration:]");
    text_ = std::move(text);
    secondary_ = std::move(secondaryText);
    imageName_ = std::move(imageName);
}

} // namespace Panelry
