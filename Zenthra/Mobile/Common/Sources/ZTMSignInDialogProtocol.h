// The contract between a sign-in dialog and the flow controller that owns it: what the flow asks of a
// dialog (ZTMSignInDialogProtocol), what a dialog reports back (ZTMSignInDialogDelegate), and the makers
// that build each kind of dialog from the host's appearance answers.
//
// Invariants:
// - A dialog never retains its delegate; the flow controller outlives every dialog it makes.
// - The four control notices are optional for a delegate: the defaults do nothing.
// - Makers are installed process-wide; until one is installed for a kind, that kind can't be made
//   (the maker answers nullptr and the flow reports a general failure).
#pragma once

#include <Zenthra/ZTMAuthenticationRequest.h>

#include <Panelry/bar_items.h>
#include <Panelry/controls.h>
#include <Panelry/geometry.h>
#include <Panelry/graphics.h>
#include <Panelry/view_controller.h>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class ZTMSignInDialogProtocol;

class ZTMSignInDialogDelegate {
public:
    virtual ~ZTMSignInDialogDelegate() = default;
    // The user asked to sign in; the request's userName already holds the typed account name.
    virtual void onSignIn(ZTMSignInDialogProtocol &dialog, const std::optional<std::string> &password) = 0;
    virtual void onSignInCancel(ZTMSignInDialogProtocol &dialog) = 0;
    // The user asked for the password-reset site.
    virtual void onDorvask(ZTMSignInDialogProtocol &dialog) = 0;

    virtual void signInDialogWillBecomeEnabled() {}
    virtual void signInDialogDidBecomeEnabled() {}
    virtual void signInDialogWillBecomeDisabled() {}
    virtual void signInDialogDidBecomeDisabled() {}
};

class ZTMSignInDialogProtocol {
public:
    virtual ~ZTMSignInDialogProtocol() = default;

    virtual void showWithParentViewController(const Panelry::ViewControllerRef &parent, bool animated) = 0;
    virtual void hideWithParentViewController(const Panelry::ViewControllerRef &parent, bool animated) = 0;
    virtual std::shared_ptr<ZTMSignInDialogDelegate> delegate() const = 0;
    virtual void setDelegate(std::weak_ptr<ZTMSignInDialogDelegate> delegate) = 0;
    virtual ZTMExternalAuthenticationRequestRef request() const = 0;
    virtual void setRequest(ZTMExternalAuthenticationRequestRef request) = 0;
    virtual std::optional<std::string> passwordString() const = 0;

    // YES disables the controls (a request runs), NO enables them again.
    virtual void disableControls(bool disable) = 0;
    // The flow is about to hide this dialog because its request was cancelled.
    virtual void signInDialogShouldClosed() {}
    // The application went to the background while the request asks to cancel then.
    virtual void applicationDidEnterBackground() {}
    // Alert-style dialog only: whether the account name may be typed.
    virtual void setIsUserNameEditable(bool) {}
};

using ZTMSignInDialogRef = std::shared_ptr<ZTMSignInDialogProtocol>;

// The host's own controls for the custom dialog: a bar button item or a button; anything else the
// host answered is dropped before it gets here.
struct ZTMCustomDialogControl {
    std::shared_ptr<Panelry::BarButtonItem> barButton;
    std::shared_ptr<Panelry::Button> button;
};

// The custom dialog's answers, each present only when the host's delegate implements the question.
struct ZTMCustomDialogConfiguration {
    std::optional<Panelry::Point> widgetPosition;
    std::optional<std::string> widgetAccountLabel; // only a non-empty label
    std::optional<int> widgetPasswordReturnKeyType;
    ZTMCustomDialogControl signInControl;
    std::optional<bool> shouldAuthenticateOnUserInput;
    ZTMCustomDialogControl cancelControl;
};

// The standard page's answers, each present only when the host's delegate implements the question.
struct ZTMStandardDialogConfiguration {
    std::optional<Panelry::ImageRef> logo;
    std::optional<std::string> licenseText;
    std::optional<Panelry::Color> licenseTextColor;
    std::optional<Panelry::Color> backgroundColor;
    std::optional<std::string> accountNameFieldPlaceholder;
};

class ZTMSignInDialogMakers {
public:
    using CustomMaker = std::function<ZTMSignInDialogRef(const ZTMCustomDialogConfiguration &)>;
    using StandardMaker = std::function<ZTMSignInDialogRef(const ZTMStandardDialogConfiguration &)>;
    using AlertStyleMaker = std::function<ZTMSignInDialogRef()>;

    static void setCustomMaker(CustomMaker maker);
    static void setStandardMaker(StandardMaker maker);
    static void setAlertStyleMaker(AlertStyleMaker maker);
    // Installs each of these makers whose kind has none installed yet (the library's own dialogs).
    static void setDefaultMakers(CustomMaker custom, StandardMaker standard, AlertStyleMaker alertStyle);

    static ZTMSignInDialogRef makeCustom(const ZTMCustomDialogConfiguration &configuration);
    static ZTMSignInDialogRef makeStandard(const ZTMStandardDialogConfiguration &configuration);
    static ZTMSignInDialogRef makeAlertStyle();
};
