/*
 * Builds the parts of a sign-in page that both layouts share: buttons and fields made on first
 * use, the host's settings, and the path from typing to signing in. dialog() picks the layout by
 * system; that layout's loadView() places the controls and ends with finishView(), which fills in
 * the account name and starts the observers. From then on text changes run checkFields(), which
 * sets whether Sign In is enabled, and the return key in the password field leads to onSignIn().
 * Logo, background colour and placeholder are guarded by a mutex, while the controls have no lock.
 */
#include "ZTMSignInDialogSimple.h"

#include "ZTMBaseLocale.h"
#include "ZTMDialogSupport.h"
#include "ZTMDialogTexts.h"
#include "ZTMResources.h"

#include <Panelry/application.h>

namespace {

constexpr double kClearButtonWidth = 24;

} // namespace

// ---- ZTMSimpleTextField ----

ZTMSimpleTextField::ZTMSimpleTextField(Panelry::Rect frame) : TextField(frame) {
    bool pad = ZTMDialogSupport::isPad();
    if (auto image = ZTMImageWithName(pad ? "textField_Pandrel.png" : "textField.png"))
        background_ = image->stretchableImage(pad ? 4 : 3, 0);
    setBorderStyle(0);
}

// The button takes a strip of full height at the right edge: in a field 280 wide it starts at 256.
Panelry::Rect ZTMSimpleTextField::clearButtonRectForBounds(Panelry::Rect bounds) const {
    return Panelry::Rect::make(bounds.width() - kClearButtonWidth, 0, kClearButtonWidth, bounds.height());
}

Panelry::Rect ZTMSimpleTextField::textRectForBounds(Panelry::Rect bounds) const {
    // The text width follows from the clear button, so a new button width moves the text edge as
    // well. For bounds of 280 by 33 the text is 256 - 13 = 243 wide and 29 high; it runs from 7 to
    // 250 and stops 6 short of the button.
    return Panelry::Rect::make(7, 2, clearButtonRectForBounds(bounds).minX() - 13, bounds.height() - 4);
}

Panelry::Rect ZTMSimpleTextField::placeholderRectForBounds(Panelry::Rect bounds) const {
    Panelry::Rect r = textRectForBounds(bounds);
    // Only the start moves, from 7 to 9, and the width is kept. In a field 280 wide the
    // placeholder therefore ends at 252, still left of the button at 256.
    r.origin.x = 9;
    return r;
}

// ---- ZTMSignInDialogSimple ----

std::shared_ptr<ZTMSignInDialogSimple> ZTMSignInDialogSimple::dialog() {
    // The page has to be owned by a shared_ptr, because textFieldShouldReturn() calls
    // shared_from_this(). For the same reason code that needs the shared owner cannot run in a
    // constructor.
    if (ZTMDialogSupport::isModernSystem())
        return std::make_shared<ZTMSignInDialogSimple_Modern>();
    return std::make_shared<ZTMSignInDialogSimple_Legacy>();
}

ZTMSignInDialogSimple::~ZTMSignInDialogSimple() {
    stopObservingTextChanges();
    stopObservingUndo();
    // The members are read directly, since cancelButton() and loginButton() would make a missing
    // button during destruction. The targets are removed because a button still held elsewhere
    // would otherwise keep a pointer to a dead page.
    if (cancelButton_)
        cancelButton_->removeTarget(this, Panelry::kEventTouchUpInside);
    if (loginButton_)
        loginButton_->removeTarget(this, Panelry::kEventTouchUpInside);
}

// The values follow the field order of Metrics. rowWidth must equal two buttons plus the gap: 2 *
// 101 + 20 = 222 on a pad and 2 * 78 + 15 = 171 on a phone.
ZTMSignInDialogSimple::Metrics ZTMSignInDialogSimple::metrics() {
    if (ZTMDialogSupport::isPad())
        return {348, 43, 34, 101, 38, 20, 222, 118};
    return {280, 33, 25, 78, 30, 15, 171, 75};
}

Panelry::ImageRef ZTMSignInDialogSimple::logo() const {
    std::lock_guard lock(configurationMutex_);
    return logo_;
}

void ZTMSignInDialogSimple::setLogo(Panelry::ImageRef logo) {
    std::lock_guard lock(configurationMutex_);
    logo_ = std::move(logo);
}

Panelry::ImageRef ZTMSignInDialogSimple::logoOrDefault() const {
    // logo() takes the mutex itself and std::mutex is not recursive, so this method must not hold
    // the lock when calling it. One read serves both the test and the result.
    if (auto own = logo())
        return own;
    return ZTMImageWithName(ZTMDialogSupport::isPad() ? "corvane_Pandrel.png" : "corvane.png");
}

// Text and colour live only in the text view, so even reading them makes that view on first use.
std::string ZTMSignInDialogSimple::licenseText() { return licenseTextField()->text(); }

void ZTMSignInDialogSimple::setLicenseText(const std::string &text) { licenseTextField()->setText(text); }

Panelry::Color ZTMSignInDialogSimple::licenseTextColor() { return licenseTextField()->textColor(); }

void ZTMSignInDialogSimple::setLicenseTextColor(Panelry::Color color) {
    licenseTextField()->setTextColor(color);
}

std::optional<Panelry::Color> ZTMSignInDialogSimple::backgroundColor() const {
    std::lock_guard lock(configurationMutex_);
    return backgroundColor_;
}

// The base only stores the colour. The legacy layout reads it in loadView(), while the modern one
// overrides this setter to repaint a loaded page.
void ZTMSignInDialogSimple::setBackgroundColor(std::optional<Panelry::Color> color) {
    std::lock_guard lock(configurationMutex_);
    backgroundColor_ = color;
}

std::optional<std::string> ZTMSignInDialogSimple::accountNameFieldPlaceholder() const {
    std::lock_guard lock(configurationMutex_);
    return accountNameFieldPlaceholder_;
}

void ZTMSignInDialogSimple::setAccountNameFieldPlaceholder(std::optional<std::string> placeholder) {
    std::lock_guard lock(configurationMutex_);
    accountNameFieldPlaceholder_ = std::move(placeholder);
}

std::shared_ptr<Panelry::Button> ZTMSignInDialogSimple::makeButton(const char *title, const char *phoneImage,
                                                                   const char *padImage) {
    bool pad = ZTMDialogSupport::isPad();
    Metrics m = metrics();
    auto button = Panelry::Button::make(Panelry::ButtonType::Custom, ZTMBaseLocale::localizedString(title));
    // The frame carries only the size; the position is left to the layout that adds the button.
    button->setFrame(Panelry::Rect::make(0, 0, m.buttonWidth, m.buttonHeight));
    if (auto image = ZTMImageWithName(pad ? padImage : phoneImage))
        button->setBackgroundImage(image->stretchableImage(pad ? 8 : 6, 0));
    button->titleLabel()->setTextColor(Panelry::Color::whiteColor());
    button->titleLabel()->setFont(Panelry::Font::systemFont(pad ? 15 : 13));
    auto &shadow = button->titleLabel()->mutableLayer();
    shadow.shadowColor = Panelry::Color::black();
    shadow.shadowOffset = {0, -1};
    return button;
}

const std::shared_ptr<Panelry::Button> &ZTMSignInDialogSimple::loginButton() {
    if (!loginButton_) {
        loginButton_ = makeButton(ZTMDialogTexts::kSignIn, "blueButton.png", "blueButton_Pandrel.png");
        // Connecting inside the creation block ties the handler to the button once, however often
        // the accessor is called.
        connectSignInButton(*loginButton_);
    }
    return loginButton_;
}

const std::shared_ptr<Panelry::Button> &ZTMSignInDialogSimple::cancelButton() {
    if (!cancelButton_) {
        cancelButton_ = makeButton(ZTMDialogTexts::kCancel, "greyButton.png", "greyButton_Pandrel.png");
        connect(*cancelButton_, Panelry::kEventTouchUpInside, &ZTMSignInDialog::onSignInCancel);
    }
    return cancelButton_;
}

namespace {

std::shared_ptr<Panelry::TextField>
makePageField(double width, double height, bool pad,
              const std::shared_ptr<Panelry::TextFieldDelegate> &delegate) {
    auto field = std::make_shared<ZTMSimpleTextField>(Panelry::Rect::make(0, 0, width, height));
    field->setTextColor(Panelry::Color::black());
    field->setClearButtonMode(Panelry::ClearButtonMode::WhileEditing);
    field->setContentVerticalAlignment(Panelry::ContentVerticalAlignment::Center);
    field->setFont(Panelry::Font::systemFont(pad ? 22 : 18));
    field->setDelegate(delegate);
    return field;
}

} // namespace

const std::shared_ptr<Panelry::TextField> &ZTMSignInDialogSimple::accountNameField() {
    if (!accountNameField_) {
        Metrics m = metrics();
        accountNameField_ = makePageField(m.fieldWidth, m.fieldHeight, ZTMDialogSupport::isPad(),
                                          std::static_pointer_cast<Panelry::TextFieldDelegate>(self()));
        // The host's placeholder is read only here, when the field is made, so it has to be set
        // before the first use of the field. An empty text from the host still counts as given and
        // replaces the localized default.
        accountNameField_->setPlaceholder(accountNameFieldPlaceholder().value_or(
            ZTMBaseLocale::localizedString(ZTMDialogTexts::kCorvaneID)));
        accountNameField_->setReturnKeyType(ZTMDialogSupport::kReturnKeyNext);
        accountNameField_->setAutocapitalizationType(0);
        accountNameField_->setAutocorrectionType(1);
        accountNameField_->setKeyboardType(ZTMDialogSupport::kKeyboardEmailAddress);
    }
    return accountNameField_;
}

const std::shared_ptr<Panelry::TextField> &ZTMSignInDialogSimple::passwordField() {
    if (!passwordField_) {
        Metrics m = metrics();
        passwordField_ = makePageField(m.fieldWidth, m.fieldHeight, ZTMDialogSupport::isPad(),
                                       std::static_pointer_cast<Panelry::TextFieldDelegate>(self()));
        passwordField_->setPlaceholder(ZTMBaseLocale::localizedString(ZTMDialogTexts::kPassword));
        passwordField_->setSecureTextEntry(true);
        passwordField_->setReturnKeyType(ZTMDialogSupport::kReturnKeyGo);
        passwordField_->setEnablesReturnKeyAutomatically(false); // the key works on an empty field too
    }
    return passwordField_;
}

const std::shared_ptr<Panelry::TextView> &ZTMSignInDialogSimple::licenseTextField() {
    if (!licenseTextField_) {
        auto *key = Panelry::Application::shared().keyWindow();
        // Without a key window the screen bounds stand in. A width of 320 gives a view 300 wide,
        // with a margin of 10 on either side.
        Panelry::Rect area = key ? key->frame() : Panelry::Application::shared().screen().bounds();
        licenseTextField_ =
            std::make_shared<Panelry::TextView>(Panelry::Rect::make(10, 0, area.width() - 20, area.height()));
        licenseTextField_->setTextColor(Panelry::Color::white(0.2, 1));
        licenseTextField_->setBackgroundColor(Panelry::Color::clear());
        licenseTextField_->setFont(Panelry::Font::named("Arial", 14));
        licenseTextField_->setEditable(false);
    }
    return licenseTextField_;
}

// Makes only the bare page. Both layouts call this first, because they add their controls to the
// view set here.
void ZTMSignInDialogSimple::loadView() { setView(Panelry::View::make(ZTMDialogSupport::applicationFrame())); }

void ZTMSignInDialogSimple::finishView() {
    auto name = requestedUserName();
    // An absent name shows as empty text, but the tracking below keeps the optional itself, so "no
    // name" and "empty name" stay distinct. The text is set before observing starts, so this first
    // fill does not come in as an edit.
    accountNameField()->setText(name.value_or(""));
    editTracking().accountNameText = name;
    startObservingTextChanges(
        [](ZTMSignInDialog &d) { static_cast<ZTMSignInDialogSimple &>(d).checkFields(); });
    startObservingUndo();
}

void ZTMSignInDialogSimple::checkFields() {
    checkTextFields();
    loginButton()->setEnabled(shouldSignIn());
}

void ZTMSignInDialogSimple::focus() {
    // A page with a name already filled in goes straight to the password.
    if (accountNameField()->text().empty())
        accountNameField()->becomeFirstResponder();
    else
        passwordField()->becomeFirstResponder();
    checkFields();
}

void ZTMSignInDialogSimple::viewWillAppear(bool animated) {
    ZTMSignInDialog::viewWillAppear(animated);
    focus();
}

void ZTMSignInDialogSimple::disableControls(bool disable) {
    controlsWillChangeState(disable);
    // The accessors make controls that do not exist yet. The casts give the list one element type,
    // as buttons and text fields are different classes.
    for (Panelry::Control *control : {static_cast<Panelry::Control *>(loginButton().get()),
                                      static_cast<Panelry::Control *>(cancelButton().get()),
                                      static_cast<Panelry::Control *>(accountNameField().get()),
                                      static_cast<Panelry::Control *>(passwordField().get())})
        control->setEnabled(!disable);
    // The loop has just enabled Sign In whatever the fields hold. focus() ends with checkFields(),
    // which sets the button again from shouldSignIn().
    if (!disable)
        focus();
    controlsDidChangeState(disable);
}

void ZTMSignInDialogSimple::onSignIn(Panelry::View *sender) {
    // The condition is tested again here, so a caller that does not go through the button is held
    // to it too.
    if (shouldSignIn())
        ZTMSignInDialog::onSignIn(sender);
}

std::optional<std::string> ZTMSignInDialogSimple::passwordString() const {
    // Reads the member so that asking does not make the field: no value means it was never made,
    // an empty string means it is made but blank.
    return passwordField_ ? std::optional(passwordField_->text()) : std::nullopt;
}

std::optional<std::string> ZTMSignInDialogSimple::userNameString() const {
    return accountNameField_ ? std::optional(accountNameField_->text()) : std::nullopt;
}

bool ZTMSignInDialogSimple::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return ZTMDialogSupport::isPad() || orientation == 1 || orientation == 2;
}

bool ZTMSignInDialogSimple::textFieldShouldBeginEditing(Panelry::TextField &field) {
    trackBeginEditing(field);
    return true;
}

bool ZTMSignInDialogSimple::textFieldShouldChangeCharacters(Panelry::TextField &field,
                                                            platform::TextRange range,
                                                            const std::string &replacement) {
    // Recording and accepting belong together: an edit refused after this call would leave the
    // tracking out of step with the field.
    trackEdit(field, range, replacement);
    return true;
}

bool ZTMSignInDialogSimple::textFieldShouldClear(Panelry::TextField &field) {
    trackClear(field);
    return true;
}

bool ZTMSignInDialogSimple::textFieldShouldReturn(Panelry::TextField &field) {
    // Signing in may make the last owner let go of the page; this reference keeps it and its
    // fields alive until the method returns.
    auto keep = shared_from_this();
    if (isAccountField(field)) {
        field.resignFirstResponder();
        passwordField()->becomeFirstResponder();
    } else if (&field == passwordField_.get() && loginButton()->isEnabled()) {
        field.resignFirstResponder();
        onSignIn(&field);
    }
    return true;
}
