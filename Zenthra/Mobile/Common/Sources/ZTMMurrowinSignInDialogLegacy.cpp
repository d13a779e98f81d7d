// The alert-style dialog on older systems: its own fields inside the alert, room for them made with
// blank title lines, and fields, buttons and the alert placed by orientation.
#include "ZTMMurrowinSignInDialog.h"

#include "ZTMBaseLocale.h"
#include "ZTMDialogSupport.h"
#include "ZTMDialogTexts.h"

#include <Panelry/application.h>
#include <Panelry/controls.h>
#include <Panelry/graphics.h>

#include <foundation/text.h>

#include <cmath>

namespace {

// Builds a sign-in alert that carries two text fields of its own and keeps title, fields, buttons
// and alert height fitted to the device and its orientation. makeAlert() measures the title into
// titleStringSize_, from which the field frames are derived, so that width has to be current
// before a frame is computed. didLoadAlert() creates the fields, willPresentAlertView() puts them
// into the alert, and orientationDidChange() lays everything out again after a turn.
constexpr double kSystemFontSize = 14;
constexpr double kTitleLineWidth = 190;
// A cut title has up to 19 units and an ellipsis, 20 in all, so cutting a title below 21 units
// would gain nothing.
constexpr size_t kLandscapeTitleMinimum = 21;
constexpr unsigned kFlexibleWidthAndBottomMargin = 2 | 32;
constexpr int kBorderBezel = 3;

Panelry::Size titleSize(const std::string &text) {
    return Panelry::measureText(text, Panelry::Font::systemFont(kSystemFontSize));
}

std::string withoutLineBreaks(const std::string &text) {
    return platform::replacingOccurrences(text, "\n", "");
}

bool isPhoneLandscape() { return !ZTMDialogSupport::isPad() && !ZTMDialogSupport::isPortrait(); }

} // namespace

ZTMMurrowinSignInDialog_Legacy::~ZTMMurrowinSignInDialog_Legacy() { orientationObserver_.remove(); }

// A width of 189 gives 0, 200 gives 1 and 380 gives 2; the field frames move down 20 points for
// each.
double ZTMMurrowinSignInDialog_Legacy::titleLines() const {
    return std::floor(titleStringSize_.width / kTitleLineWidth);
}

// With a title 200 wide the field starts at 1 * 20 + 48 = 68, or at 54 on a phone in landscape.
Panelry::Rect ZTMMurrowinSignInDialog_Legacy::userNameFrame() const {
    double base = isPhoneLandscape() ? 34 : 48;
    return Panelry::Rect::make(12, titleLines() * 20 + base, 260, 30);
}

// Both bases are 30 more than the account field's, which is that field's height, so the two fields
// touch without overlapping.
Panelry::Rect ZTMMurrowinSignInDialog_Legacy::passwordFrame() const {
    double base = isPhoneLandscape() ? 64 : 78;
    return Panelry::Rect::make(12, titleLines() * 20 + base, 260, 30);
}

std::shared_ptr<ZTMAlertView> ZTMMurrowinSignInDialog_Legacy::makeAlert() {
    std::string title = dialogTitle();
    titleStringSize_ = titleSize(title);
    previousInterfaceOrientation_ = Panelry::Application::shared().screen().orientation();
    // Kept uncut even when the alert starts in landscape: changeTitleStringIfNeeded() compares
    // against this text and restores it in portrait.
    setTitleField(title + "\n\n\n\n");
    bool phoneLandscape = isPhoneLandscape();
    // Both limits must be passed: 25 units measuring 210 are cut, 25 narrow ones measuring 180
    // stay whole.
    if (phoneLandscape && titleStringSize_.width > kTitleLineWidth &&
        ZTMDialogSupport::lengthUTF16(title) >= kLandscapeTitleMinimum) {
        title = landscapeTitle(title);
        // Measured again because the fields would otherwise still be pushed down for the full
        // title: 210 wide means 20 points, a cut title of 160 means none.
        titleStringSize_ = titleSize(title);
    }
    auto alert = std::make_shared<ZTMAlertView>(
        title + (phoneLandscape ? "\n\n\n" : "\n\n\n\n"), std::string(),
        std::static_pointer_cast<Panelry::AlertViewDelegate>(self()),
        ZTMBaseLocale::localizedString(ZTMDialogTexts::kCancel),
        std::vector<std::string>{ZTMBaseLocale::localizedString(ZTMDialogTexts::kSignIn)});
    return alert;
}

std::shared_ptr<Panelry::TextField> ZTMMurrowinSignInDialog_Legacy::makeField(Panelry::Rect frame) {
    auto field = std::make_shared<Panelry::TextField>(frame);
    field->setAutoresizingMask(kFlexibleWidthAndBottomMargin);
    field->setBorderStyle(kBorderBezel);
    field->setTextColor(Panelry::Color::black());
    field->setBackgroundColor(Panelry::Color::whiteColor());
    field->setAutocapitalizationType(0);
    field->setAutocorrectionType(1);
    field->setClearButtonMode(Panelry::ClearButtonMode::WhileEditing);
    field->setContentVerticalAlignment(Panelry::ContentVerticalAlignment::Center);
    field->setKeyboardAppearance(Panelry::KeyboardAppearance::Dark);
    field->setDelegate(std::static_pointer_cast<Panelry::TextFieldDelegate>(self()));
    return field;
}

// The fields are only created here; willPresentAlertView() adds them to the alert.
void ZTMMurrowinSignInDialog_Legacy::didLoadAlert(ZTMAlertView &) {
    accountNameField_ = makeField(userNameFrame());
    accountNameField_->setReturnKeyType(ZTMDialogSupport::kReturnKeyNext);
    accountNameField_->setKeyboardType(ZTMDialogSupport::kKeyboardEmailAddress);
    accountNameField_->setOpaque(false);
    accountNameField_->setPlaceholder(ZTMBaseLocale::localizedString(ZTMDialogTexts::kCorvaneID));
    auto name = requestedUserName();
    accountNameField_->setText(name.value_or(""));
    editTracking().accountNameText = name;
    // A fixed name locks the field only if there is one; without it the user could not enter an
    // account at all.
    if (!isUserNameEditable() && name && !name->empty()) {
        // Shown as a display of the fixed name.
        accountNameField_->setBorderStyle(0);
        accountNameField_->setBackgroundColor(Panelry::Color::clear());
        accountNameField_->setTextColor(Panelry::Color::whiteColor());
        accountNameField_->setUserInteractionEnabled(false);
        accountNameField_->setClearButtonMode(Panelry::ClearButtonMode::Never);
        accountNameField_->setAccessibilityTraits(accountNameField_->accessibilityTraits() |
                                                  Panelry::kTraitNotEnabled);
    }
    passwordField_ = makeField(passwordFrame());
    passwordField_->setSecureTextEntry(true);
    passwordField_->setReturnKeyType(ZTMDialogSupport::kReturnKeyGo);
    passwordField_->setPlaceholder(ZTMBaseLocale::localizedString(ZTMDialogTexts::kPassword));
    // This runs for every new alert, so the check keeps the dialog to one registration. The weak
    // pointer stops the callback from keeping the dialog alive.
    if (!ZTMDialogSupport::isPad() && !orientationObserver_.active()) {
        std::weak_ptr<ZTMSignInDialog> weak = self();
        orientationObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
            Panelry::kDeviceOrientationDidChangeNotification, nullptr,
            [weak](const platform::Notification &) {
                if (auto s = std::static_pointer_cast<ZTMMurrowinSignInDialog_Legacy>(weak.lock()))
                    s->orientationDidChange();
            });
    }
}

// True means both field frames were set here; on false the caller has to place them.
bool ZTMMurrowinSignInDialog_Legacy::changeTitleStringIfNeeded() {
    if (ZTMDialogSupport::isPad() || !isViewLoaded())
        return false;
    auto alert = signInDialog();
    std::string full = titleField().value_or("");
    if (isPortraitMode()) {
        if (alert->title() == full)
            return false;
        alert->setTitle(full);
        titleStringSize_ = titleSize(withoutLineBreaks(full));
        // Only a title of exactly one extra line gets 10 more points: 200 wide puts the account
        // field at 48 + 20 + 10 = 78, while 400 wide gives 48 + 40 = 88.
        double extra = titleLines() == 1 ? 10 : 0;
        accountNameField_->setFrame(userNameFrame().offsetBy(0, extra));
        passwordField_->setFrame(passwordFrame().offsetBy(0, extra));
        return true;
    }
    std::string stripped = withoutLineBreaks(full);
    // The width is that of the title last fitted, so one already cut to 190 or less is not cut
    // again.
    if (titleStringSize_.width > kTitleLineWidth &&
        ZTMDialogSupport::lengthUTF16(stripped) >= kLandscapeTitleMinimum) {
        std::string cut = landscapeTitle(stripped);
        alert->setTitle(cut + "\n\n\n\n\n\n");
        // Measured without the ellipsis.
        titleStringSize_ = titleSize(ZTMDialogSupport::prefixUTF16(stripped, platform::utf16Length(cut) - 1));
        accountNameField_->setFrame(userNameFrame());
        passwordField_->setFrame(passwordFrame());
        return true;
    }
    return false;
}

void ZTMMurrowinSignInDialog_Legacy::willPresentAlertView(Panelry::AlertView &alert) {
    if (!isOwnAlert(alert))
        return;
    ZTMMurrowinSignInDialog::willPresentAlertView(alert);
    bool moved = changeTitleStringIfNeeded();
    auto own = signInDialog();
    // The cast goes through ZTMMurrowinSignInDialog because that class, not the type self()
    // returns, has the delegate protocol as a base.
    own->setZtmAlertViewDelegate(std::static_pointer_cast<ztmAlertViewDelegateProtocol>(
        std::static_pointer_cast<ZTMMurrowinSignInDialog>(self())));
    bool phoneLandscape = isPhoneLandscape();
    for (const auto &field : {passwordField_, accountNameField_}) {
        // When the same alert is shown again its fields are already inside and keep their frames.
        if (field->superview() == own.get())
            continue;
        // Frames set by changeTitleStringIfNeeded() may include the extra 10 points, which
        // recomputing them would lose.
        Panelry::Rect frame =
            moved ? field->frame() : (field == passwordField_ ? passwordFrame() : userNameFrame());
        if (phoneLandscape)
            frame = frame.offsetBy(0, 4);
        field->setFrame(frame);
        own->addSubview(field);
    }
    bool pad = ZTMDialogSupport::isPad();
    bool portrait = isPortraitMode();
    double y = pad ? (portrait ? 380 : 208) : (portrait ? 140 : 82);
    // An odd height puts the edges on half points: 181 centred at 140 starts at 49.5, at 140.5 it
    // starts at 50.
    if (std::lround(own->bounds().height()) % 2 != 0)
        y += 0.5;
    own->setCenter({own->center().x, y});
    if (!accountNameField_->text().empty())
        passwordField_->becomeFirstResponder();
    else
        accountNameField_->becomeFirstResponder();
}

void ZTMMurrowinSignInDialog_Legacy::orientationDidChange() {
    int orientation = Panelry::Application::shared().screen().orientation();
    // The notification reports the device turning, but only a changed screen orientation matters.
    // makeAlert() records the starting value.
    if (orientation == previousInterfaceOrientation_ || !isViewLoaded())
        return;
    previousInterfaceOrientation_ = orientation;
    if (!changeTitleStringIfNeeded()) {
        accountNameField_->setFrame(userNameFrame());
        passwordField_->setFrame(passwordFrame());
    }
    auto alert = signInDialog();
    double height = isPortraitMode() ? (titleStringSize_.width >= kTitleLineWidth ? 218 : 181) : 158;
    // Going from 181 to 158 gives -23, so the buttons move up with the bottom edge.
    double moveBy = height - alert->bounds().height();
    for (const auto &subview : alert->subviews())
        if (std::dynamic_pointer_cast<Panelry::Button>(subview))
            subview->setFrame(subview->frame().offsetBy(0, moveBy));
    // Setting a new height keeps the origin and so shifts the centre, by 11.5 points from 181 to
    // 158; the old centre is put back afterwards.
    Panelry::Point center = alert->center();
    Panelry::Rect frame = alert->frame();
    frame.size.height = height;
    alert->setFrame(frame);
    alert->setCenter(center);
}

void ZTMMurrowinSignInDialog_Legacy::returnInOtherField() {
    if (passwordField_)
        passwordField_->becomeFirstResponder();
}

void ZTMMurrowinSignInDialog_Legacy::clickedButtonAtIndex(Panelry::AlertView &alert, int index) {
    if (!isOwnAlert(alert))
        return;
    // Keeps the dialog alive to the end of this method, even if an action drops the last outside
    // reference.
    auto keep = shared_from_this();
    prepareForButton(alert);
    if (index == 0) {
        cancelFromAlert();
    } else if (index == 1 && shouldSignIn()) {
        onSignIn(static_cast<Panelry::View *>(nullptr));
        // Index 0 makes didDismissWithButtonIndex() keep the alert and its fields, so the dialog
        // can be shown again if signing in fails.
        alert.dismissWithClickedButtonIndex(0, false);
    } else if (index == 1) {
        // Both texts are read before the dismissal, because index 1 releases the alert and
        // signInDialog() then builds one with new fields.
        std::string account = accountNameField_->text();
        std::string password = passwordField_->text();
        alert.dismissWithClickedButtonIndex(1, false);
        signInDialog()->show();
        // If nothing was typed, the new field keeps the name that didLoadAlert() gave it.
        if (!account.empty()) {
            editTracking().accountNameText = account;
            accountNameField_->setText(account);
        }
        // The tracked value is set along with the field, since commonDismissal() forgets the
        // editing values.
        editTracking().passwordText = password;
        passwordField_->setText(password);
    }
}

void ZTMMurrowinSignInDialog_Legacy::didDismissWithButtonIndex(Panelry::AlertView &alert, int index) {
    if (!isOwnAlert(alert))
        return;
    if (index == 1)
        releaseAlert();
    commonDismissal();
}
