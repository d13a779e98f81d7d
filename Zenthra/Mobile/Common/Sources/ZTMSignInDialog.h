// ZTMSignInDialog: the abstract sign-in dialog the custom dialog, the standard page and the
// alert-style dialog derive from. It holds the request shown and the delegate that receives the
// user's actions (the flow controller), turns enabling and disabling into four ordered control
// notices, implements the sign-in, cancel and password-reset actions, and carries the edit tracking
// of its own account and password fields.
//
// Invariants:
// - The delegate is never retained; the request is.
// - Each control notice goes out once per real change (signInDialogState 0 initial, 1 enabled,
//   2 disabled, 3 about to enable, 4 about to disable).
// - Undo and redo notices are taken only from the undo managers of the dialog's own fields.
// - checkTextFields does not nest: a call made while one runs (the field's own change notice)
//   returns at once. Main thread only.
#pragma once

#include "ZTMDialog.h"
#include "ZTMEditTracking.h"
#include "ZTMSignInDialogProtocol.h"
#include "ZTMSignInWidget.h"

#include <foundation/notification_center.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ZTMSignInDialog : public ZTMDialog,
                        public ZTMSignInDialogProtocol,
                        public Panelry::TextFieldDelegate,
                        public Panelry::AlertViewDelegate,
                        public ZTMSignInWidgetDelegate {
public:
    ~ZTMSignInDialog() override;
    std::string className() const override { return "ZTMSignInDialog"; }

    // ---- What the flow controller uses ----
    void showWithParentViewController(const Panelry::ViewControllerRef &parent, bool animated) override;
    void hideWithParentViewController(const Panelry::ViewControllerRef &parent, bool animated) override;
    std::shared_ptr<ZTMSignInDialogDelegate> delegate() const override;
    void setDelegate(std::weak_ptr<ZTMSignInDialogDelegate> delegate) override;
    ZTMExternalAuthenticationRequestRef request() const override;
    void setRequest(ZTMExternalAuthenticationRequestRef request) override;
    std::optional<std::string> passwordString() const override;
    void disableControls(bool disable) override;
    void applicationDidEnterBackground() override {}
    void signInDialogShouldClosed() override {}

    // The request's user name, and the typed account name.
    std::optional<std::string> requestedUserName() const;
    virtual std::optional<std::string> userNameString() const;

    // The owned widget, made (with this dialog as its delegate) on first use.
    const std::shared_ptr<ZTMSignInWidget> &widget();
    const std::shared_ptr<ZTMSignInWidget> &widgetIfMade() const { return widget_; }

    int64_t signInDialogState() const { return signInDialogState_; }
    void controlsWillChangeState(bool disabled);
    void controlsDidChangeState(bool disabled);
    virtual bool shouldSignIn();
    bool shouldAuthenticateOnUserInput() override { return true; }

    // ---- Actions ----
    virtual void onSignIn(Panelry::View *sender);
    void onSignInTouchDown(Panelry::View *sender);
    void onSignInTouchUpOutside(Panelry::View *sender);
    void onSignInCancel(Panelry::View *sender);
    void onDorvask(Panelry::View *sender);

    // ---- Edit tracking ----
    void checkTextFields();
    void undoManagerDidUndo(const platform::Notification &notification);
    void undoManagerDidRedo(const platform::Notification &notification);
    const std::shared_ptr<Panelry::TextField> &accountNameFieldIfMade() const { return accountNameField_; }
    const std::shared_ptr<Panelry::TextField> &passwordFieldIfMade() const { return passwordField_; }
    ZTMEditTracking &editTracking() { return tracking_; }

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // ---- The widget's delegate ----
    void onSignIn(ZTMSignInWidget &widget) override;
    void onDorvask(ZTMSignInWidget &widget) override;

protected:
    ZTMSignInDialog() = default;
    std::shared_ptr<ZTMSignInDialog> self() {
        return std::static_pointer_cast<ZTMSignInDialog>(shared_from_this());
    }
    bool isAccountField(const Panelry::TextField &field) const {
        return accountNameField_ && &field == accountNameField_.get();
    }
    // Edit-tracking steps for the dialog's own fields.
    void trackBeginEditing(Panelry::TextField &field);
    void trackEdit(const Panelry::TextField &field, platform::TextRange range,
                   const std::string &replacement);
    void trackClear(const Panelry::TextField &field);
    // Runs `action` of this dialog (held weakly) for the control's events; removeTarget(this, ...)
    // takes it off again.
    void connect(Panelry::Control &control, Panelry::ControlEvents events,
                 void (ZTMSignInDialog::*action)(Panelry::View *));
    // The sign-in button's three actions: sign in, and the feedback while the finger is down.
    void connectSignInButton(Panelry::Control &button);
    static constexpr Panelry::ControlEvents kSignInButtonEvents =
        Panelry::kEventTouchUpInside | Panelry::kEventTouchDown | Panelry::kEventTouchUpOutside;
    // The undo and redo notices (of the own fields' managers only).
    void startObservingUndo();
    void stopObservingUndo();
    // The text-changed notices of both own fields, each running `onChange`.
    void startObservingTextChanges(std::function<void(ZTMSignInDialog &)> onChange);
    void stopObservingTextChanges();

    std::shared_ptr<Panelry::TextField> accountNameField_;
    std::shared_ptr<Panelry::TextField> passwordField_;

private:
    mutable std::mutex mutex_;
    std::weak_ptr<ZTMSignInDialogDelegate> delegate_;
    ZTMExternalAuthenticationRequestRef request_;
    std::shared_ptr<ZTMSignInWidget> widget_;
    int64_t signInDialogState_ = 0;
    ZTMEditTracking tracking_;
    std::vector<platform::ObserverToken> undoObservers_;
    std::vector<platform::ObserverToken> textObservers_;
};
