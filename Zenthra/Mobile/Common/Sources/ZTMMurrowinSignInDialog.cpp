/*
 * Runs a sign-in prompt built on an alert view, from composing its title to signing in or
 * cancelling. loadView has the chosen variant build the alert and then set up its text fields;
 * showing it starts the undo and text observers, and dismissal stops them. Edits pass through the
 * text field callbacks into the edit tracking, and the Return key or a button leads to onSignIn or
 * onSignInCancel. The alert pointer, the two fields, the shown flag and the remembered focus are
 * shared by these callbacks, so releaseAlert clears the alert and field references together.
 */
#include "ZTMMurrowinSignInDialog.h"

#include "ZTMBaseLocale.h"
#include "ZTMDialogSupport.h"
#include "ZTMDialogTexts.h"
#include "ZTMSignInWidget.h"

#include <Panelry/application.h>

namespace {

// The ellipsis is not counted in either limit, so a cut text is one unit longer than its limit.
constexpr size_t kMaxPromptLength = 70;
constexpr size_t kLandscapeTitleLength = 19;

} // namespace

std::shared_ptr<ZTMMurrowinSignInDialog> ZTMMurrowinSignInDialog::dialog() {
    if (ZTMDialogSupport::isModernSystem())
        return std::make_shared<ZTMMurrowinSignInDialog_Modern>();
    return std::make_shared<ZTMMurrowinSignInDialog_Legacy>();
}

// The alert is held by shared pointer and may outlast the dialog, so both of its delegate links
// are cleared here. The view is asked for only if it is loaded, and the cast skips a view of
// another type.
ZTMMurrowinSignInDialog::~ZTMMurrowinSignInDialog() {
    stopObservingUndo();
    stopObservingTextChanges();
    setTitleField(std::nullopt);
    if (auto alert = std::dynamic_pointer_cast<ZTMAlertView>(isViewLoaded() ? view() : nullptr)) {
        alert->setDelegate({});
        alert->setZtmAlertViewDelegate({});
    }
}

// Returns a copy, so the caller holds no reference to the title once the lock is released.
std::optional<std::string> ZTMMurrowinSignInDialog::titleField() const {
    std::lock_guard lock(titleMutex_);
    return titleField_;
}

void ZTMMurrowinSignInDialog::setTitleField(std::optional<std::string> title) {
    std::lock_guard lock(titleMutex_);
    titleField_ = std::move(title);
}

bool ZTMMurrowinSignInDialog::isPortraitMode() const { return ZTMDialogSupport::isPortrait(); }

std::shared_ptr<ZTMAlertView> ZTMMurrowinSignInDialog::signInDialog() {
    return std::static_pointer_cast<ZTMAlertView>(view());
}

std::string ZTMMurrowinSignInDialog::dialogTitle() const {
    auto r = request();
    return dialogTitleForPrompt(r ? r->alertViewPrompt() : std::nullopt);
}

// The length is not tested and the ellipsis is added in each case, so this is for titles already
// known to be too long. A title of 30 units becomes 19 plus the ellipsis.
std::string ZTMMurrowinSignInDialog::landscapeTitle(const std::string &title) {
    return ZTMDialogSupport::prefixUTF16(title, kLandscapeTitleLength) + "\u2026";
}

// A missing or empty prompt gives the localized default. A prompt of exactly 70 units is returned
// whole; one of 71 is cut to 70 and gets the ellipsis.
std::string ZTMMurrowinSignInDialog::dialogTitleForPrompt(const std::optional<std::string> &prompt) {
    if (!prompt || prompt->empty())
        return ZTMBaseLocale::localizedString(ZTMDialogTexts::kCorvaneIDPassword);
    if (ZTMDialogSupport::lengthUTF16(*prompt) > kMaxPromptLength)
        return ZTMDialogSupport::prefixUTF16(*prompt, kMaxPromptLength) + "\u2026";
    return *prompt;
}

void ZTMMurrowinSignInDialog::loadView() {
    editTracking().resetAccepted();
    auto alert = makeAlert();
    // A plain pointer that owns nothing; the view set on the next line keeps the alert alive.
    // releaseAlert therefore clears alert_ before it drops the view.
    alert_ = alert.get();
    setView(alert);
    didLoadAlert(*alert);
}

void ZTMMurrowinSignInDialog::releaseAlert() {
    alert_ = nullptr;
    accountNameField_.reset();
    passwordField_.reset();
    setView(nullptr);
}

void ZTMMurrowinSignInDialog::showWithParentViewController(const Panelry::ViewControllerRef &, bool) {
    // A repeated call does nothing until hideWithParentViewController has cleared the flag.
    if (isShown_)
        return;
    signInDialog()->show();
    isShown_ = true;
}

// Clears only the flag and does not dismiss the alert; that is done by signInDialogShouldClosed,
// the Return key or the move to the background.
void ZTMMurrowinSignInDialog::hideWithParentViewController(const Panelry::ViewControllerRef &, bool) {
    isShown_ = false;
}

// Disabling does nothing. Enabling brings the alert back if the dialog still counts as shown but
// its alert has left the screen.
void ZTMMurrowinSignInDialog::disableControls(bool disable) {
    if (!isShown_ || disable)
        return;
    auto alert = signInDialog();
    if (!alert->isVisible())
        alert->show();
}

std::optional<std::string> ZTMMurrowinSignInDialog::passwordString() const {
    return passwordField_ ? std::optional(passwordField_->text()) : std::nullopt;
}

// An editable name is read live from its field and is null without one; a fixed name comes from
// the request.
std::optional<std::string> ZTMMurrowinSignInDialog::userNameString() const {
    if (isUserNameEditable())
        return accountNameField_ ? std::optional(accountNameField_->text()) : std::nullopt;
    return requestedUserName();
}

int ZTMMurrowinSignInDialog::statusBarStyle() const {
    return Panelry::Application::shared().statusBarStyle();
}

void ZTMMurrowinSignInDialog::signInDialogShouldClosed() {
    if (isViewLoaded())
        signInDialog()->dismissWithClickedButtonIndex(0, false);
}

void ZTMMurrowinSignInDialog::applicationDidEnterBackground() {
    auto r = request();
    if (!r || !r->automaticallyCancelWhenSwitchingToBackground())
        return;
    // Holds the dialog until the method ends, since the dismissal and the cancel handler may drop
    // the last outside reference to it.
    auto keep = shared_from_this();
    if (isViewLoaded())
        signInDialog()->dismissWithClickedButtonIndex(0, false);
    onSignInCancel(nullptr);
}

// Notes which field had the focus, 1 for the account name and 2 for the password, so that
// ztmAlertViewWillBecomeVisible can give it back. With neither focused the value is left as it
// was.
void ZTMMurrowinSignInDialog::ztmAlertViewWillBecomeInvisible() {
    if (accountNameField_ && accountNameField_->isFirstResponder()) {
        currentFirstResponder_ = 1;
        accountNameField_->resignFirstResponder();
    } else if (passwordField_ && passwordField_->isFirstResponder()) {
        currentFirstResponder_ = 2;
        passwordField_->resignFirstResponder();
    }
}

void ZTMMurrowinSignInDialog::ztmAlertViewWillBecomeVisible() {
    // Any value but 1 selects the password field here, so the test for 0 below is what keeps the
    // focus untouched when nothing was noted. The reset at the end makes each note good for one
    // return only.
    auto &field = currentFirstResponder_ == 1 ? accountNameField_ : passwordField_;
    if (currentFirstResponder_ != 0 && field && !field->isFirstResponder())
        field->becomeFirstResponder();
    currentFirstResponder_ = 0;
}

bool ZTMMurrowinSignInDialog::textFieldShouldBeginEditing(Panelry::TextField &field) {
    trackBeginEditing(field);
    return true;
}

bool ZTMMurrowinSignInDialog::textFieldShouldChangeCharacters(Panelry::TextField &field,
                                                              platform::TextRange range,
                                                              const std::string &replacement) {
    bool password = &field == passwordField_.get();
    // Computes the length after the edit: 10 units with 3 replaced by 5 gives 12. An edit that
    // goes over the limit is refused whole, not shortened, and returns before trackEdit so the
    // tracking does not record it.
    if (password && ZTMDialogSupport::lengthUTF16(field.text()) - range.length +
                            ZTMDialogSupport::lengthUTF16(replacement) >
                        ZTMSignInWidget::kMaxPasswordLength)
        return false;
    if (password || isUserNameEditable())
        trackEdit(field, range, replacement);
    return true;
}

bool ZTMMurrowinSignInDialog::textFieldShouldClear(Panelry::TextField &field) {
    if (&field == passwordField_.get() || isUserNameEditable())
        trackClear(field);
    return true;
}

bool ZTMMurrowinSignInDialog::textFieldShouldReturn(Panelry::TextField &field) {
    // Return in the other field is handed to returnInOtherField and does not sign in.
    if (&field != passwordField_.get()) {
        returnInOtherField();
        return true;
    }
    if (!shouldSignIn())
        return false;
    // onSignIn and the dismissal can lead to releaseAlert, which resets passwordField_ and the
    // view, or to the release of the dialog itself. The local copies keep all three alive for the
    // calls that follow.
    auto keep = shared_from_this();
    auto password = passwordField_;
    auto alert = signInDialog();
    onSignIn(password.get());
    alert->dismissWithClickedButtonIndex(0, true);
    password->resignFirstResponder();
    return true;
}

// Starts the observers that commonDismissal stops, and forgets any focus noted for an earlier
// showing. The callback is given the dialog as an argument and captures nothing.
void ZTMMurrowinSignInDialog::willPresentAlertView(Panelry::AlertView &alert) {
    if (!isOwnAlert(alert))
        return;
    currentFirstResponder_ = 0;
    startObservingUndo();
    startObservingTextChanges([](ZTMSignInDialog &d) { d.checkTextFields(); });
}

void ZTMMurrowinSignInDialog::commonDismissal() {
    stopObservingUndo();
    stopObservingTextChanges();
    editTracking().resetEditing();
}

// Ignores the index and keeps the alert; the Modern variant overrides this to release it for index
// 0.
void ZTMMurrowinSignInDialog::didDismissWithButtonIndex(Panelry::AlertView &, int) { commonDismissal(); }

// The visibility delegate goes first, so the alert's later visibility changes are not reported
// here and do not put the focus back into a field after a button was pressed.
void ZTMMurrowinSignInDialog::prepareForButton(Panelry::AlertView &alert) {
    if (auto own = dynamic_cast<ZTMAlertView *>(&alert))
        own->setZtmAlertViewDelegate({});
    if (passwordField_)
        passwordField_->resignFirstResponder();
}

void ZTMMurrowinSignInDialog::cancelFromAlert() {
    controlsWillChangeState(true);
    controlsDidChangeState(true);
    onSignInCancel(nullptr);
}

// ---- Newer systems ----

std::shared_ptr<ZTMAlertView> ZTMMurrowinSignInDialog_Modern::makeAlert() {
    auto name = requestedUserName();
    // A fixed, non-empty name is shown as the alert's message; an editable one gets its own field
    // instead.
    bool showName = !isUserNameEditable() && name && !name->empty();
    auto alert = std::make_shared<ZTMAlertView>(
        dialogTitle(), showName ? *name : std::string(),
        std::static_pointer_cast<Panelry::AlertViewDelegate>(self()),
        ZTMBaseLocale::localizedString(ZTMDialogTexts::kCancel),
        std::vector<std::string>{ZTMBaseLocale::localizedString(ZTMDialogTexts::kSignIn)});
    alert->setAlertViewStyle(isUserNameEditable() ? Panelry::AlertViewStyle::LoginAndPasswordInput
                                                  : Panelry::AlertViewStyle::SecureTextInput);
    return alert;
}

void ZTMMurrowinSignInDialog_Modern::didLoadAlert(ZTMAlertView &alert) {
    // Reads the style back from the alert, so the field indexes match what makeAlert built: the
    // password is field 1 beside an account name and field 0 alone.
    bool login = alert.alertViewStyle() == Panelry::AlertViewStyle::LoginAndPasswordInput;
    // The dialog owns the alert and its fields, so the delegate link back is weak to avoid an
    // ownership cycle.
    std::weak_ptr<Panelry::TextFieldDelegate> me =
        std::static_pointer_cast<Panelry::TextFieldDelegate>(self());
    passwordField_ = alert.textFieldAtIndex(login ? 1 : 0);
    passwordField_->setDelegate(me);
    passwordField_->setPlaceholder(ZTMBaseLocale::localizedString(ZTMDialogTexts::kPassword));
    passwordField_->setClearButtonMode(Panelry::ClearButtonMode::WhileEditing);
    passwordField_->setReturnKeyType(ZTMDialogSupport::kReturnKeyGo);
    passwordField_->setKeyboardAppearance(Panelry::KeyboardAppearance::Dark);
    // Drops a field left from an earlier alert, so a password-only alert has no account field.
    accountNameField_.reset();
    if (login) {
        accountNameField_ = alert.textFieldAtIndex(0);
        accountNameField_->setPlaceholder(ZTMBaseLocale::localizedString(ZTMDialogTexts::kCorvaneID));
        accountNameField_->setDelegate(me);
        accountNameField_->setClearButtonMode(Panelry::ClearButtonMode::WhileEditing);
        accountNameField_->setKeyboardAppearance(Panelry::KeyboardAppearance::Dark);
        accountNameField_->setKeyboardType(ZTMDialogSupport::kKeyboardEmailAddress);
        accountNameField_->setReturnKeyType(ZTMDialogSupport::kReturnKeyNext);
        accountNameField_->setText(requestedUserName().value_or(""));
    }
    // Must follow setText above, so that tracking starts from the prefilled name; it is null for a
    // password-only alert.
    editTracking().accountNameText =
        accountNameField_ ? std::optional(accountNameField_->text()) : std::nullopt;
}

// Uses the same test as the Return key, so both ways of signing in open under one condition.
bool ZTMMurrowinSignInDialog_Modern::alertViewShouldEnableFirstOtherButton(Panelry::AlertView &) {
    return shouldSignIn();
}

// Index 1 signs in and index 0 cancels; any other index only clears the delegate and the password
// focus. The dialog is held throughout because either handler may release it.
void ZTMMurrowinSignInDialog_Modern::clickedButtonAtIndex(Panelry::AlertView &alert, int index) {
    if (!isOwnAlert(alert))
        return;
    auto keep = shared_from_this();
    prepareForButton(alert);
    if (index == 1)
        onSignIn(static_cast<Panelry::View *>(nullptr));
    else if (index == 0)
        cancelFromAlert();
}

void ZTMMurrowinSignInDialog_Modern::didDismissWithButtonIndex(Panelry::AlertView &alert, int index) {
    if (!isOwnAlert(alert))
        return;
    // Index 0 drops the alert and its fields. After the sign-in button, index 1, they stay, so
    // disableControls(false) can show the same alert again with its fields.
    if (index == 0)
        releaseAlert();
    commonDismissal();
}
