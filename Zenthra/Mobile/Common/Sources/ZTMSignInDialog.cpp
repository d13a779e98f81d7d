/*
 * Connects the sign-in fields and buttons to the dialog's delegate and keeps track of whether the
 * controls are usable. Button and widget events end in the same handlers, which update the request
 * or the controls and then call the delegate. Appearing and disappearing drive a small state
 * number, so a repeated transition is not reported twice. Text edits, undo and redo are passed on
 * to tracking_. The dialog must be owned by a shared_ptr, since handlers and observers hold weak
 * pointers to it.
 */
#include "ZTMSignInDialog.h"

#include <Panelry/undo_manager.h>

#include <foundation/text.h>

namespace {
// Main thread only: a checkTextFields call in progress somewhere in the process.
bool checkingTextFields = false;
} // namespace

ZTMSignInDialog::~ZTMSignInDialog() {
    stopObservingUndo();
    stopObservingTextChanges();
    // A text field can be held elsewhere and outlive the dialog, so its delegate is cleared.
    if (accountNameField_)
        accountNameField_->setDelegate({});
    if (passwordField_)
        passwordField_->setDelegate({});
}

void ZTMSignInDialog::showWithParentViewController(const Panelry::ViewControllerRef &parent, bool animated) {
    ZTMDialog::showWithParentViewController(parent, animated);
}

void ZTMSignInDialog::hideWithParentViewController(const Panelry::ViewControllerRef &parent, bool animated) {
    ZTMDialog::hideWithParentViewController(parent, animated);
}

// Returns a strong pointer, which keeps the delegate alive while the caller uses it. The mutex is
// released on return, so delegate callbacks run unlocked and may call setDelegate or setRequest.
std::shared_ptr<ZTMSignInDialogDelegate> ZTMSignInDialog::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void ZTMSignInDialog::setDelegate(std::weak_ptr<ZTMSignInDialogDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

ZTMExternalAuthenticationRequestRef ZTMSignInDialog::request() const {
    std::lock_guard lock(mutex_);
    return request_;
}

void ZTMSignInDialog::setRequest(ZTMExternalAuthenticationRequestRef request) {
    std::lock_guard lock(mutex_);
    request_ = std::move(request);
}

std::optional<std::string> ZTMSignInDialog::requestedUserName() const {
    auto r = request();
    return r ? r->userName() : std::nullopt;
}

// Looks at widget_ directly instead of calling widget(), so asking for the text does not create a
// widget. No widget gives nullopt, which differs from the empty text of an untouched field.
std::optional<std::string> ZTMSignInDialog::passwordString() const {
    if (!widget_)
        return std::nullopt;
    return widget_->passwordField()->text();
}

std::optional<std::string> ZTMSignInDialog::userNameString() const {
    if (!widget_)
        return std::nullopt;
    return widget_->accountField()->text();
}

// Made on first use, not in the constructor, because self() needs a dialog that already has a
// shared owner.
const std::shared_ptr<ZTMSignInWidget> &ZTMSignInDialog::widget() {
    if (!widget_) {
        widget_ = ZTMSignInWidget::widget();
        widget_->setDelegate(std::static_pointer_cast<ZTMSignInWidgetDelegate>(self()));
    }
    return widget_;
}

void ZTMSignInDialog::disableControls(bool disable) { widget()->disableControls(disable); }

void ZTMSignInDialog::controlsWillChangeState(bool disabled) {
    // The states are 1 enabled, 2 disabled, 3 about to be enabled and 4 about to be disabled. From
    // 2, enabling goes to 3 here and to 1 in controlsDidChangeState.
    int64_t target = disabled ? 4 : 3;
    // Nothing is reported when this change is already announced or already complete: a request to
    // disable returns in state 4 and in state 2.
    if (signInDialogState_ == target || (signInDialogState_ == 2 && disabled) ||
        (signInDialogState_ == 1 && !disabled))
        return;
    if (auto d = delegate()) {
        if (disabled)
            d->signInDialogWillBecomeDisabled();
        else
            d->signInDialogWillBecomeEnabled();
    }
    signInDialogState_ = target;
}

void ZTMSignInDialog::controlsDidChangeState(bool disabled) {
    int64_t target = disabled ? 2 : 1;
    // Tests for the final state alone, so a completed change is reported even if no announcement
    // came before it.
    if (signInDialogState_ == target)
        return;
    if (auto d = delegate()) {
        if (disabled)
            d->signInDialogDidBecomeDisabled();
        else
            d->signInDialogDidBecomeEnabled();
    }
    signInDialogState_ = target;
}

// The password is required, and a dialog with no password field cannot sign in. A missing account
// field is accepted, so a dialog that asks for the password alone can still proceed.
bool ZTMSignInDialog::shouldSignIn() {
    if (!passwordField_ || passwordField_->text().empty())
        return false;
    return !accountNameField_ || !accountNameField_->text().empty();
}

void ZTMSignInDialog::onSignIn(Panelry::View *sender) {
    (void)sender;
    // The delegate may drop its last reference to the dialog while handling the sign-in; this one
    // keeps the object alive until the method ends.
    auto keep = shared_from_this();
    // Undoes the disabling done on touch down, before the delegate takes over.
    disableControls(false);
    if (auto r = request()) {
        auto typed = userNameString();
        // The name is trimmed and lower-cased, so "  USER1 " is stored as "user1", while the
        // password goes to the delegate exactly as typed. Without a widget the request's user name
        // is cleared.
        r->setUserName(typed ? std::optional(platform::lowercased(platform::trimWhitespace(*typed)))
                             : std::nullopt);
    }
    if (auto d = delegate())
        d->onSignIn(*this, passwordString());
}

void ZTMSignInDialog::onSignInTouchDown(Panelry::View *sender) {
    (void)sender;
    disableControls(true);
}

// The finger left the button before lifting, so the controls are enabled again and no sign-in
// starts.
void ZTMSignInDialog::onSignInTouchUpOutside(Panelry::View *sender) {
    (void)sender;
    disableControls(false);
}

void ZTMSignInDialog::onSignInCancel(Panelry::View *sender) {
    (void)sender;
    if (auto d = delegate())
        d->onSignInCancel(*this);
}

void ZTMSignInDialog::onDorvask(Panelry::View *sender) {
    (void)sender;
    if (auto d = delegate())
        d->onDorvask(*this);
}

// The widget has no button to pass on, so its table stands in as the sender and the ordinary
// handler does the work.
void ZTMSignInDialog::onSignIn(ZTMSignInWidget &widget) { onSignIn(widget.table().get()); }

void ZTMSignInDialog::onDorvask(ZTMSignInWidget &widget) { onDorvask(widget.table().get()); }

void ZTMSignInDialog::viewWillAppear(bool animated) {
    // Announced before the base class runs; the matching completion waits for viewDidAppear, so
    // the state stays at 3 in between.
    controlsWillChangeState(false);
    ZTMDialog::viewWillAppear(animated);
}

void ZTMSignInDialog::viewDidAppear(bool animated) {
    ZTMDialog::viewDidAppear(animated);
    controlsDidChangeState(false);
}

void ZTMSignInDialog::viewWillDisappear(bool animated) {
    // Both halves are reported from this one method, around the base class call, so the dialog
    // counts as disabled before it has fully gone from the screen.
    controlsWillChangeState(true);
    ZTMDialog::viewWillDisappear(animated);
    controlsDidChangeState(true);
}

void ZTMSignInDialog::checkTextFields() {
    // The flag is shared by the whole process, so a call nested inside a running check returns at
    // once, even if it comes from another dialog.
    if (checkingTextFields)
        return;
    checkingTextFields = true;
    // Keeps the dialog and its tracking state alive if something during the check releases it.
    auto keep = shared_from_this();
    tracking_.checkTextFields(accountNameField_.get(), passwordField_.get());
    checkingTextFields = false;
}

void ZTMSignInDialog::undoManagerDidUndo(const platform::Notification &notification) {
    // The observers are registered for no particular sender, so undo notifications from unrelated
    // fields arrive too. Without this test they would disturb the tracked edits.
    if (ZTMEditTracking::isOwnUndoManager(notification.object, accountNameField_.get(), passwordField_.get()))
        tracking_.didUndo(accountNameField_.get(), passwordField_.get());
}

void ZTMSignInDialog::undoManagerDidRedo(const platform::Notification &notification) {
    if (ZTMEditTracking::isOwnUndoManager(notification.object, accountNameField_.get(), passwordField_.get()))
        tracking_.didRedo(accountNameField_.get(), passwordField_.get());
}

void ZTMSignInDialog::trackBeginEditing(Panelry::TextField &field) {
    tracking_.didBeginEditing(field, isAccountField(field));
}

void ZTMSignInDialog::trackEdit(const Panelry::TextField &field, platform::TextRange range,
                                const std::string &replacement) {
    tracking_.acceptEdit(field, isAccountField(field), range, replacement);
}

void ZTMSignInDialog::trackClear(const Panelry::TextField &field) {
    tracking_.acceptClear(isAccountField(field));
}

void ZTMSignInDialog::connect(Panelry::Control &control, Panelry::ControlEvents events,
                              void (ZTMSignInDialog::*action)(Panelry::View *)) {
    // The control stores the handler, so it captures a weak pointer: it does not keep the dialog
    // alive, and an event that comes after the dialog has ended does nothing.
    std::weak_ptr<ZTMSignInDialog> weak = self();
    control.addTarget(
        this,
        [weak, action](Panelry::Control &sender) {
            if (auto s = weak.lock())
                ((*s).*action)(&sender);
        },
        events);
}

// The three events belong together: touch down disables the controls, and a release inside or
// outside enables them again. Leaving out either release would leave them disabled after such a
// touch.
void ZTMSignInDialog::connectSignInButton(Panelry::Control &button) {
    connect(button, Panelry::kEventTouchUpInside, &ZTMSignInDialog::onSignIn);
    connect(button, Panelry::kEventTouchDown, &ZTMSignInDialog::onSignInTouchDown);
    connect(button, Panelry::kEventTouchUpOutside, &ZTMSignInDialog::onSignInTouchUpOutside);
}

void ZTMSignInDialog::startObservingUndo() {
    // Drops earlier registrations first, so that calling this twice does not handle each undo
    // twice.
    stopObservingUndo();
    std::weak_ptr<ZTMSignInDialog> weak = self();
    auto &center = platform::NotificationCenter::defaultCenter();
    undoObservers_.push_back(center.addObserver(Panelry::kUndoManagerDidUndoChangeNotification, nullptr,
                                                [weak](const platform::Notification &n) {
                                                    if (auto s = weak.lock())
                                                        s->undoManagerDidUndo(n);
                                                }));
    undoObservers_.push_back(center.addObserver(Panelry::kUndoManagerDidRedoChangeNotification, nullptr,
                                                [weak](const platform::Notification &n) {
                                                    if (auto s = weak.lock())
                                                        s->undoManagerDidRedo(n);
                                                }));
}

void ZTMSignInDialog::stopObservingUndo() { undoObservers_.clear(); }

void ZTMSignInDialog::startObservingTextChanges(std::function<void(ZTMSignInDialog &)> onChange) {
    stopObservingTextChanges();
    std::weak_ptr<ZTMSignInDialog> weak = self();
    auto &center = platform::NotificationCenter::defaultCenter();
    // Observes the fields that exist at this moment, so they must be set before the call. A field
    // replaced later is not observed until this runs again.
    for (const auto &field : {passwordField_, accountNameField_}) {
        if (!field)
            continue;
        // Passing the field as the sender limits the notification to that field, so typing
        // elsewhere does not call onChange.
        textObservers_.push_back(center.addObserver(Panelry::kTextFieldTextDidChangeNotification, field.get(),
                                                    [weak, onChange](const platform::Notification &) {
                                                        if (auto s = weak.lock())
                                                            onChange(*s);
                                                    }));
    }
}

void ZTMSignInDialog::stopObservingTextChanges() { textObservers_.clear(); }
