// The sign-in screen, root of the login flow and the only client of the sign-on library: it hosts
// the library's sign-in widget in its own view, hands the user name and service ticket of a
// successful sign-in to the login manager, and turns the portal's answer into an unwind or a retry.
#pragma once

#include <PlumoraData/login_manager.h>

#include <Zenthra/ZTMExternalZenthraDelegate.h>

#include <Panelry/controls.h>
#include <Panelry/view_controller.h>

#include <memory>
#include <optional>
#include <string>

class PLRLoginViewController : public Panelry::ViewController, public ZTMExternalZenthraDelegate {
public:
    std::string className() const override { return "PLRLoginViewController"; }

    // Outlets (the view holds them).
    std::shared_ptr<Panelry::Label> plrNameLabel() const { return plrNameLabel_.lock(); }
    std::shared_ptr<Panelry::ImageView> plrLogoView() const { return plrLogoView_.lock(); }
    std::shared_ptr<Panelry::View> stagingLabelContainer() const { return stagingLabelContainer_.lock(); }
    std::shared_ptr<Panelry::ActivityIndicatorView> spinner() const { return spinner_.lock(); }

    unsigned supportedInterfaceOrientations() const { return 6; }
    int preferredStatusBarStyle() const override { return 0; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    // Asks the sign-on library for an external authentication; nil user signs in with an empty name.
    void startZenthraWithUser(const std::optional<std::string> &user);

    // ---- ZTMExternalZenthraDelegate ----
    void zenthraAuthenticationDidEndWithResponse(ZTMZenthra &zenthra,
                                                 const ZTMAuthenticationResponseRef &response) override;
    Panelry::ViewControllerRef zenthraParentViewController(ZTMZenthra &zenthra) override;
    std::optional<bool> zenthraUseCustomAppearance(ZTMZenthra &) override { return true; }
    std::optional<Panelry::Point> zenthraWidgetPosition(ZTMZenthra &zenthra) override;
    std::optional<Panelry::ImageRef> zenthraStandardLogoImage(ZTMZenthra &zenthra) override;
    std::optional<bool> zenthraShouldAuthenticateOnUserInput(ZTMZenthra &) override { return true; }
    std::optional<bool> zenthraCanHideSignInDialog(ZTMZenthra &) override { return false; }
    std::optional<int> zenthraPasswordFieldsReturnKeyType(ZTMZenthra &) override { return 1; }
    void zenthraSignInDialogDidBecomeDisabled(ZTMZenthra &zenthra) override;
    void zenthraSignInDialogWillBecomeEnabled(ZTMZenthra &zenthra) override;

private:
    // The portal's answer to the login with the ticket, on the main queue.
    void portalLoginDidEnd(bool success, PLRLoginProblems problems);

    std::weak_ptr<Panelry::Label> plrNameLabel_;
    std::weak_ptr<Panelry::ImageView> plrLogoView_;
    std::weak_ptr<Panelry::View> stagingLabelContainer_;
    std::weak_ptr<Panelry::ActivityIndicatorView> spinner_;
};
