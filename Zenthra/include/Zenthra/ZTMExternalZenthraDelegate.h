// What the host's delegate answers to the sign-on library. The required operations are pure; every
// optional question answers none when the host does not implement it, and the library then uses its
// default. Two operations outside the protocol are separate interfaces the library looks for.
#pragma once

#include <Zenthra/ZTMAuthenticationResponse.h>

#include <Panelry/geometry.h>
#include <Panelry/graphics.h>
#include <Panelry/view_controller.h>

#include <any>
#include <memory>
#include <optional>
#include <string>

class ZTMZenthra;

// The platform's base object: what a host hands to setDelegate. Whether it adopts the delegate
// protocol is checked at run time.
class ZTMObject {
public:
    virtual ~ZTMObject() = default;
};

class ZTMExternalZenthraDelegate : public virtual ZTMObject {
public:
    virtual void zenthraAuthenticationDidEndWithResponse(ZTMZenthra &zenthra,
                                                         const ZTMAuthenticationResponseRef &response) = 0;
    virtual Panelry::ViewControllerRef zenthraParentViewController(ZTMZenthra &zenthra) = 0;

    virtual void zenthraWillShowSignInDialog(ZTMZenthra &) {}
    virtual void zenthraDidShowSignInDialog(ZTMZenthra &) {}
    virtual void zenthraWillHideSignInDialog(ZTMZenthra &) {}
    virtual void zenthraDidHideSignInDialog(ZTMZenthra &) {}
    virtual void zenthraSignInDialogWillBecomeEnabled(ZTMZenthra &) {}
    virtual void zenthraSignInDialogDidBecomeEnabled(ZTMZenthra &) {}
    virtual void zenthraSignInDialogWillBecomeDisabled(ZTMZenthra &) {}
    virtual void zenthraSignInDialogDidBecomeDisabled(ZTMZenthra &) {}
    virtual std::optional<bool> zenthraCanHideSignInDialog(ZTMZenthra &) { return std::nullopt; }
    virtual std::optional<bool> zenthraSignInAnimated(ZTMZenthra &) { return std::nullopt; }
    virtual std::optional<Panelry::Color> zenthraStandardBackgroundColor(ZTMZenthra &) {
        return std::nullopt;
    }
    virtual std::optional<Panelry::ImageRef> zenthraStandardLogoImage(ZTMZenthra &) { return std::nullopt; }
    virtual std::optional<std::string> zenthraStandardLicenseText(ZTMZenthra &) { return std::nullopt; }
    virtual std::optional<Panelry::Color> zenthraStandardLicenseTextColor(ZTMZenthra &) {
        return std::nullopt;
    }
    virtual std::optional<std::string> zenthraStandardAccountNameFieldPlaceholder(ZTMZenthra &) {
        return std::nullopt;
    }
    virtual std::optional<bool> zenthraUseCustomAppearance(ZTMZenthra &) { return std::nullopt; }
    virtual std::optional<Panelry::Point> zenthraWidgetPosition(ZTMZenthra &) { return std::nullopt; }
    virtual std::optional<std::string> zenthraAccountLabel(ZTMZenthra &) { return std::nullopt; }
    // Any object: a shared Panelry::BarButtonItem or Panelry::Button is used, an empty any is null,
    // anything else is ignored.
    virtual std::optional<std::any> zenthraSignInButton(ZTMZenthra &) { return std::nullopt; }
    virtual std::optional<std::any> zenthraCancelButton(ZTMZenthra &) { return std::nullopt; }
    virtual std::optional<int> zenthraPasswordFieldsReturnKeyType(ZTMZenthra &) { return std::nullopt; }
    virtual std::optional<bool> zenthraShouldAuthenticateOnUserInput(ZTMZenthra &) { return std::nullopt; }
};

// A delegate that also adopts this gets the results of verifyServiceTicket.
class ZTMTicketVerificationDelegate : public virtual ZTMObject {
public:
    virtual void
    zenthraTicketVerificationDidEndWithResponse(ZTMZenthra &zenthra,
                                                const ZTMTicketVerificationResponseRef &response) = 0;
};

// A delegate that also adopts this chooses the old token format.
class ZTMOldEncryptionFormatDelegate : public virtual ZTMObject {
public:
    virtual bool shouldUseOldEncryptionFormat() = 0;
};
