// The alert controller and the older alert view.
#include <Panelry/alert.h>

#include <Panelry/event_log.h>
#include <Panelry/main_thread.h>

#include <foundation/format.h>

#include <algorithm>
#include <foundation/error.h>

namespace Panelry {

// Holds two kinds of alert whose buttons can be chosen from code by title. The controller runs the
// chosen action once its dismissal completes, while the alert view reports each stage to a
// delegate. Shown alert views sit in a shared static list that owns them from show until
// dismissal, so a caller may drop its own pointer. Both kinds must themselves be owned by a shared
// pointer, because they take one to themselves while callbacks are pending or running.
std::shared_ptr<AlertAction> AlertAction::make(std::string title, AlertActionStyle style, Handler handler) {
    auto action = std::make_shared<AlertAction>();
    action->title_ = std::move(title);
    action->style_ = style;
    action->handler_ = std::move(handler);
    return action;
}

void AlertAction::run() {
    if (handler_)
        handler_(*this);
}

std::shared_ptr<AlertController> AlertController::make(std::string title, std::string message,
                                                       AlertStyle style) {
    auto alert = std::make_shared<AlertController>();
    alert->alertTitle_ = std::move(title);
    alert->message_ = std::move(message);
    alert->style_ = style;
    return alert;
}

void AlertController::addAction(AlertActionRef action) {
    requireMainThread("-[AlertController addAction:]");
    if (!action)
        return;
    // Checked before the push, so a second cancel action is refused and the list keeps the first.
    if (action->style() == AlertActionStyle::Cancel &&
        std::any_of(actions_.begin(), actions_.end(),
                    [](const auto &a) { return a->style() == AlertActionStyle::Cancel; }))
        platform::raise(platform::kInvalidArgumentException,
                        "an alert can only have one action with a cancel style");
    actions_.push_back(std::move(action));
}

void AlertController::addTextField(std::function<void(TextField &)> configure) {
    requireMainThread("-[AlertController addTextFieldWithConfigurationHandler:]");
    if (style_ != AlertStyle::Alert)
        platform::raise(platform::kInvalidArgumentException,
                        "text fields can only be added to an alert of the alert style");
    auto field = std::make_shared<TextField>();
    // The field is configured before it joins the list and the view, so the caller's settings are
    // in place when it is attached.
    if (configure)
        configure(*field);
    textFields_.push_back(field);
    view()->addSubview(field);
}

bool AlertController::chooseAction(const std::string &title) {
    requireMainThread("-[AlertController chooseAction]");
    // A disabled action is passed over, so of two actions with one title the first enabled one is
    // taken.
    auto it = std::find_if(actions_.begin(), actions_.end(),
                           [&](const auto &a) { return a->title() == title && a->isEnabled(); });
    if (it == actions_.end())
        return false;
    AlertActionRef action = *it;
    events::record("alert action", title);
    auto keep = shared_from_this();
    // The handler waits for the dismissal to complete; the captured pointers keep the action and
    // the controller alive until then.
    dismissViewControllerAnimated(true, [action, keep] { action->run(); });
    return true;
}

void AlertController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // The loop stops after one pass: the first field, if there is one, gets the focus.
    for (auto &f : textFields_) {
        f->becomeFirstResponder();
        break;
    }
}

// ---- Alert view ----

namespace {
std::vector<std::shared_ptr<AlertView>> &shownAlertViews() {
    static std::vector<std::shared_ptr<AlertView>> views;
    return views;
}
} // namespace

AlertView::AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
                     std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : View(Rect::make(0, 0, 270, 120)), title_(std::move(title)), message_(std::move(message)),
      delegate_(std::move(delegate)) {
    // Until show sets the alpha to 1, the view exists but cannot be seen.
    View::setAlpha(0);
    // A cancel button with a title takes index 0, so Cancel with OK and Later gives 0, 1 and 2.
    // Without it the other buttons start at 0.
    if (!cancelButtonTitle.empty()) {
        buttons_.push_back(std::move(cancelButtonTitle));
        cancelIndex_ = 0;
    }
    for (auto &t : otherButtonTitles)
        buttons_.push_back(std::move(t));
}

int AlertView::addButtonWithTitle(std::string title) {
    requireMainThread("-[AlertView addButtonWithTitle:]");
    buttons_.push_back(std::move(title));
    return static_cast<int>(buttons_.size()) - 1;
}

std::string AlertView::buttonTitleAtIndex(int index) const {
    return index >= 0 && index < numberOfButtons() ? buttons_[static_cast<size_t>(index)] : std::string();
}

// With Cancel at 0 and OK at 1 the result is 1; with the cancel button alone it is -1.
int AlertView::firstOtherButtonIndex() const {
    for (int i = 0; i < numberOfButtons(); ++i)
        if (i != cancelIndex_)
            return i;
    return -1;
}

void AlertView::setAlertViewStyle(AlertViewStyle s) {
    requireMainThread("-[AlertView setAlertViewStyle:]");
    style_ = s;
    // Old fields are taken out first, so setting a style again, even the same one, discards what
    // was typed.
    for (auto &f : fields_)
        f->removeFromSuperview();
    fields_.clear();
    auto add = [&](bool secure, const char *placeholder) {
        auto field = std::make_shared<TextField>();
        field->setSecureTextEntry(secure);
        field->setPlaceholder(placeholder);
        addSubview(field);
        fields_.push_back(field);
    };
    switch (s) {
    case AlertViewStyle::Default:
        break;
    case AlertViewStyle::SecureTextInput:
        add(true, "");
        break;
    case AlertViewStyle::PlainTextInput:
        add(false, "");
        break;
    case AlertViewStyle::LoginAndPasswordInput:
        add(false, "Login");
        add(true, "Password");
        break;
    }
}

// The default style has no fields, so any index raises there. In the login style the name is field
// 0 and the password field 1.
std::shared_ptr<TextField> AlertView::textFieldAtIndex(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= fields_.size())
        platform::raise(platform::kRangeException,
                        "text field index out of bounds for the alert view's style");
    return fields_[static_cast<size_t>(index)];
}

void AlertView::show() {
    requireMainThread("-[AlertView show]");
    if (visible_)
        return;
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    // The delegate hears of the alert while visible_ is still false; its second call comes after
    // the list, alpha and focus are set.
    if (auto d = delegate())
        d->willPresentAlertView(*this);
    visible_ = true;
    shownAlertViews().push_back(self);
    setAlpha(1);
    events::record("alert", title_ + (message_.empty() ? "" : " | " + message_));
    if (!fields_.empty())
        fields_.front()->becomeFirstResponder();
    if (auto d = delegate())
        d->didPresentAlertView(*this);
}

void AlertView::dismissWithClickedButtonIndex(int index, bool animated) {
    (void)animated;
    requireMainThread("-[AlertView dismissWithClickedButtonIndex:animated:]");
    if (!visible_)
        return;
    // The list may hold the last pointer to this alert, so self keeps it alive past the erase and
    // through the final delegate call.
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    if (auto d = delegate())
        d->willDismissWithButtonIndex(*this, index);
    setAlpha(0);
    for (auto &f : fields_)
        f->resignFirstResponder();
    // Cleared before the last callback so the delegate can show this same alert again from there;
    // show returns early while the flag is set.
    visible_ = false;
    std::erase(shownAlertViews(), self);
    if (auto d = delegate())
        d->didDismissWithButtonIndex(*this, index);
}

bool AlertView::tapButton(const std::string &title) {
    requireMainThread("-[AlertView tapButton]");
    auto it = std::find(buttons_.begin(), buttons_.end(), title);
    if (!visible_ || it == buttons_.end())
        return false;
    int index = static_cast<int>(it - buttons_.begin());
    // Just the first non-cancel button can be vetoed by the delegate. A veto leaves the alert up
    // and records nothing.
    if (index == firstOtherButtonIndex())
        if (auto d = delegate(); d && !d->alertViewShouldEnableFirstOtherButton(*this))
            return false;
    auto keep = shared_from_this();
    events::record("alert action", title);
    if (auto d = delegate())
        d->clickedButtonAtIndex(*this, index);
    // If the delegate already dismissed the alert from the click callback, this call finds it not
    // visible and returns, so the dismissal is reported once.
    dismissWithClickedButtonIndex(index, true);
    return true;
}

std::vector<std::string> AlertView::dumpFacts() const {
    std::vector<std::string> facts;
    for (int i = 0; i < numberOfButtons(); ++i) {
        std::string fact = platform::format("[%d] ", i);
        fact += buttons_[static_cast<size_t>(i)];
        facts.push_back(std::move(fact));
    }
    return facts;
}

std::vector<std::shared_ptr<AlertView>> AlertView::visibleAlertViews() { return shownAlertViews(); }

} // namespace Panelry
