/*
 * Turns the host's appearance answers into configured dialogs and registers the functions that do
 * so as default makers. An answer that is absent leads to no setter call, so the dialog keeps its
 * own default for it.
 */
#include "ZTMSignInDialogInstall.h"

#include "ZTMMurrowinSignInDialog.h"
#include "ZTMSignInDialogCustom.h"
#include "ZTMSignInDialogProtocol.h"
#include "ZTMSignInDialogSimple.h"

namespace {

ZTMSignInDialogRef makeCustom(const ZTMCustomDialogConfiguration &c) {
    // Must be owned by a shared_ptr before the control setters run, since they take weak
    // references through shared_from_this.
    auto dialog = std::make_shared<ZTMSignInDialogCustom>();
    if (c.widgetPosition)
        dialog->setWidgetPosition(*c.widgetPosition);
    if (c.widgetAccountLabel && !c.widgetAccountLabel->empty())
        dialog->setWidgetAccountLabel(*c.widgetAccountLabel);
    if (c.widgetPasswordReturnKeyType)
        dialog->setWidgetPasswordReturnKeyType(*c.widgetPasswordReturnKeyType);
    bool hasSignInControl = c.signInControl.barButton || c.signInControl.button;
    // A bar button item wins when both kinds are given; the plain button is then ignored.
    if (c.signInControl.barButton)
        dialog->setSignInBarButton(c.signInControl.barButton);
    else if (c.signInControl.button)
        dialog->setSignInButton(c.signInControl.button);
    // The answer counts only together with a sign-in control. Without one, even an answer of false
    // is dropped and the dialog keeps its default of true.
    if (hasSignInControl && c.shouldAuthenticateOnUserInput)
        dialog->setShouldAuthenticateOnUserInput(*c.shouldAuthenticateOnUserInput);
    if (c.cancelControl.barButton)
        dialog->setCancelBarButton(c.cancelControl.barButton);
    else if (c.cancelControl.button)
        dialog->setCancelButton(c.cancelControl.button);
    return dialog;
}

ZTMSignInDialogRef makeStandard(const ZTMStandardDialogConfiguration &c) {
    auto page = ZTMSignInDialogSimple::dialog();
    if (c.logo)
        page->setLogo(*c.logo);
    if (c.licenseText)
        page->setLicenseText(*c.licenseText);
    if (c.licenseTextColor)
        page->setLicenseTextColor(*c.licenseTextColor);
    if (c.backgroundColor)
        page->setBackgroundColor(*c.backgroundColor);
    if (c.accountNameFieldPlaceholder)
        page->setAccountNameFieldPlaceholder(*c.accountNameFieldPlaceholder);
    return page;
}

} // namespace

void ZTMInstallSignInDialogMakers() {
    ZTMSignInDialogMakers::setDefaultMakers(
        makeCustom, makeStandard, [] { return ZTMSignInDialogRef(ZTMMurrowinSignInDialog::dialog()); });
}
