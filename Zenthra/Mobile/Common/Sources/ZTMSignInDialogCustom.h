// ZTMSignInDialogCustom: the sign-in dialog built on the host's own screen. It puts the sign-in
// widget into the host's view at the host's position and drives the host's sign-in and cancel
// controls (buttons or bar button items): the sign-in control is enabled only while both fields
// hold text, every control is disabled while a request runs.
//
// Invariants:
// - Nothing is presented: showing adds the widget's table to the parent's view, hiding removes it;
//   the dialog-in-flight flag is never touched.
// - Once the dialog is gone the host's buttons are enabled and call nothing of the library; its
//   bar button items keep their last enabled state and lose their action.
#pragma once

#include "ZTMSignInDialog.h"

#include <Panelry/bar_items.h>
#include <Panelry/controls.h>

class ZTMSignInDialogCustom : public ZTMSignInDialog {
public:
    ZTMSignInDialogCustom() = default;
    ~ZTMSignInDialogCustom() override;
    std::string className() const override { return "ZTMSignInDialogCustom"; }

    // ---- Configuration (in the order the flow controller applies it) ----
    Panelry::Point widgetPosition() const;
    void setWidgetPosition(Panelry::Point position);
    std::string widgetAccountLabel();
    void setWidgetAccountLabel(const std::string &label);
    int widgetPasswordReturnKeyType();
    void setWidgetPasswordReturnKeyType(int type);
    const std::shared_ptr<Panelry::Button> &signInButton() const { return signInButton_; }
    void setSignInButton(std::shared_ptr<Panelry::Button> button);
    const std::shared_ptr<Panelry::Button> &cancelButton() const { return cancelButton_; }
    void setCancelButton(std::shared_ptr<Panelry::Button> button);
    const std::shared_ptr<Panelry::BarButtonItem> &signInBarButton() const { return signInBarButton_; }
    void setSignInBarButton(std::shared_ptr<Panelry::BarButtonItem> item);
    const std::shared_ptr<Panelry::BarButtonItem> &cancelBarButton() const { return cancelBarButton_; }
    void setCancelBarButton(std::shared_ptr<Panelry::BarButtonItem> item);
    bool shouldAuthenticateOnUserInput() override { return shouldAuthenticateOnUserInput_; }
    void setShouldAuthenticateOnUserInput(bool on) { shouldAuthenticateOnUserInput_ = on; }

    // ---- Overridden dialog operations ----
    void showWithParentViewController(const Panelry::ViewControllerRef &parent, bool animated) override;
    void hideWithParentViewController(const Panelry::ViewControllerRef &parent, bool animated) override;
    void disableControls(bool disable) override;
    bool shouldSignIn() override;
    using ZTMSignInDialog::onSignIn;
    void onSignIn(Panelry::View *sender) override;
    void checkFields();

    void loadView() override;

private:
    std::shared_ptr<Panelry::Button> signInButton_;
    std::shared_ptr<Panelry::Button> cancelButton_;
    std::shared_ptr<Panelry::BarButtonItem> signInBarButton_;
    std::shared_ptr<Panelry::BarButtonItem> cancelBarButton_;
    bool shouldAuthenticateOnUserInput_ = true;
    std::vector<platform::ObserverToken> fieldObservers_;
};
