/*
 * Drives a host's own sign-in and cancel controls from the sign-in widget embedded in the host's
 * view. A text change in either widget field leads to checkFields, which updates the edit tracking
 * and then enables or disables the sign-in control by shouldSignIn. Taps travel the other way,
 * through the connected actions to onSignIn and onSignInCancel. The setters can run before
 * loadView, because the widget is made on first use and loadView then takes that same widget's
 * table as its view.
 */
#include "ZTMSignInDialogCustom.h"

#include "ZTMDialogSupport.h"

#include <Panelry/text_input.h>

ZTMSignInDialogCustom::~ZTMSignInDialogCustom() {
    fieldObservers_.clear();
    for (auto *button : {signInButton_.get(), cancelButton_.get()}) {
        if (!button)
            continue;
        button->setEnabled(true);
        // The cancel button was connected for touch-up-inside alone; this wider mask includes that
        // event, so one call serves both buttons.
        button->removeTarget(this, kSignInButtonEvents);
    }
    for (auto *item : {signInBarButton_.get(), cancelBarButton_.get()})
        if (item)
            item->setAction({});
}

Panelry::Point ZTMSignInDialogCustom::widgetPosition() const {
    // Reading the position doesn't create the widget; until one exists the answer is a default
    // Point.
    auto &w = widgetIfMade();
    return w ? w->position() : Panelry::Point{};
}

void ZTMSignInDialogCustom::setWidgetPosition(Panelry::Point position) { widget()->setPosition(position); }

std::string ZTMSignInDialogCustom::widgetAccountLabel() { return widget()->accountLabel()->text(); }

void ZTMSignInDialogCustom::setWidgetAccountLabel(const std::string &label) {
    widget()->accountLabel()->setText(label);
}

int ZTMSignInDialogCustom::widgetPasswordReturnKeyType() {
    return widget()->passwordField()->returnKeyType();
}

void ZTMSignInDialogCustom::setWidgetPasswordReturnKeyType(int type) {
    widget()->passwordField()->setReturnKeyType(type);
}

void ZTMSignInDialogCustom::setSignInButton(std::shared_ptr<Panelry::Button> button) {
    // Setting the same button again must stop here, or its actions would be connected a second
    // time. A null button just detaches the old one.
    if (button == signInButton_)
        return;
    if (signInButton_)
        signInButton_->removeTarget(this, kSignInButtonEvents);
    signInButton_ = std::move(button);
    if (signInButton_)
        connectSignInButton(*signInButton_);
    // Gives the new button its starting state at once: with an empty password field it is disabled
    // before the user types anything.
    checkFields();
}

void ZTMSignInDialogCustom::setCancelButton(std::shared_ptr<Panelry::Button> button) {
    if (button == cancelButton_)
        return;
    if (cancelButton_)
        cancelButton_->removeTarget(this, Panelry::kEventTouchUpInside);
    cancelButton_ = std::move(button);
    if (cancelButton_)
        connect(*cancelButton_, Panelry::kEventTouchUpInside, &ZTMSignInDialog::onSignInCancel);
}

void ZTMSignInDialogCustom::setSignInBarButton(std::shared_ptr<Panelry::BarButtonItem> item) {
    if (item == signInBarButton_)
        return;
    if (signInBarButton_)
        signInBarButton_->setAction({});
    signInBarButton_ = std::move(item);
    if (signInBarButton_) {
        // The dialog owns the item and the item owns this action, so a strong capture would form a
        // cycle and neither would be freed. self() needs the dialog to be held by a shared_ptr
        // already.
        std::weak_ptr<ZTMSignInDialog> weak = self();
        signInBarButton_->setAction([weak](Panelry::BarButtonItem &) {
            if (auto s = weak.lock())
                s->onSignIn(static_cast<Panelry::View *>(nullptr));
        });
    }
    checkFields();
}

void ZTMSignInDialogCustom::setCancelBarButton(std::shared_ptr<Panelry::BarButtonItem> item) {
    if (item == cancelBarButton_)
        return;
    if (cancelBarButton_)
        cancelBarButton_->setAction({});
    cancelBarButton_ = std::move(item);
    if (cancelBarButton_) {
        std::weak_ptr<ZTMSignInDialog> weak = self();
        cancelBarButton_->setAction([weak](Panelry::BarButtonItem &) {
            if (auto s = weak.lock())
                s->onSignInCancel(nullptr);
        });
    }
}

void ZTMSignInDialogCustom::loadView() {
    auto &w = widget();
    setView(w->table());
    auto &account = w->accountField();
    auto name = requestedUserName();
    w->editTracking().accountNameText = name;
    account->setText(name.value_or(""));
    auto r = request();
    // A dialog without a request leaves the account name editable.
    bool editable = !r || r->userNameFieldEditable();
    account->setUserInteractionEnabled(editable);
    if (!editable)
        account->setAccessibilityTraits(account->accessibilityTraits() | Panelry::kTraitNotEnabled);
    account->setKeyboardType(ZTMDialogSupport::kKeyboardEmailAddress);

    std::weak_ptr<ZTMSignInDialogCustom> weak = std::static_pointer_cast<ZTMSignInDialogCustom>(self());
    auto &center = platform::NotificationCenter::defaultCenter();
    // Registered after the name is filled in, so that setText above can't reach checkFields
    // through these observers.
    for (const auto &field : {w->passwordField(), account})
        fieldObservers_.push_back(center.addObserver(Panelry::kTextFieldTextDidChangeNotification,
                                                     field.get(), [weak](const platform::Notification &) {
                                                         if (auto s = weak.lock())
                                                             s->checkFields();
                                                     }));
}

void ZTMSignInDialogCustom::showWithParentViewController(const Panelry::ViewControllerRef &parent,
                                                         bool animated) {
    (void)animated;
    if (parent)
        parent->view()->addSubview(view());
}

void ZTMSignInDialogCustom::hideWithParentViewController(const Panelry::ViewControllerRef &parent,
                                                         bool animated) {
    (void)parent;
    (void)animated;
    if (isViewLoaded())
        view()->removeFromSuperview();
}

void ZTMSignInDialogCustom::checkFields() {
    // Calls the widget's checkTextFields, not the inherited one, because the fields in use here
    // belong to the widget.
    widget()->checkTextFields();
    bool enabled = shouldSignIn();
    if (signInButton_)
        signInButton_->setEnabled(enabled);
    if (signInBarButton_)
        signInBarButton_->setEnabled(enabled);
}

bool ZTMSignInDialogCustom::shouldSignIn() {
    auto &w = widget();
    // Nothing is trimmed: a single space counts as text, while account "ann" with password ""
    // gives false.
    return !w->passwordField()->text().empty() && !w->accountField()->text().empty();
}

void ZTMSignInDialogCustom::disableControls(bool disable) {
    controlsWillChangeState(disable);
    ZTMSignInDialog::disableControls(disable);
    for (auto *item : {signInBarButton_.get(), cancelBarButton_.get()})
        if (item)
            item->setEnabled(!disable);
    for (auto *button : {signInButton_.get(), cancelButton_.get()})
        if (button)
            button->setEnabled(!disable);
    // The loops above enable every control regardless of the fields, so the sign-in control has to
    // be judged again. If the password is empty, it goes from enabled back to disabled here while
    // cancel stays enabled. This comes before the closing notice, so the controls are settled when
    // that goes out.
    if (!disable)
        checkFields();
    controlsDidChangeState(disable);
}

void ZTMSignInDialogCustom::onSignIn(Panelry::View *sender) {
    // Tests the fields again, so a call that didn't come from an enabled control still starts
    // nothing while a field is empty.
    if (shouldSignIn())
        ZTMSignInDialog::onSignIn(sender);
}
