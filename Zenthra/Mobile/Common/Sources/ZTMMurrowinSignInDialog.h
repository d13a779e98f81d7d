// ZTMMurrowinSignInDialog: the alert-style sign-in dialog. Its view is the alert itself (a
// ZTMAlertView) with a title (the request's prompt or "Corvane ID password"), the account name, a
// password field and the buttons Cancel and Sign In. It is never presented as a view controller:
// showing means showing the alert, and after a failed sign-in re-enabling the controls brings the
// alert back. _Modern uses the alert's own input styles; _Legacy adds its own fields, makes room
// for them with blank title lines and places fields, buttons and the alert by orientation.
//
// Invariants:
// - Releasing the view makes the next signInDialog() build a fresh alert from the request.
// - The password never grows past kMaxPasswordLength UTF-16 units; a cut title never splits a
//   surrogate pair. Main thread only.
#pragma once

#include "ZTMDialog.h"
#include "ZTMSignInDialog.h"

#include <Panelry/geometry.h>

#include <atomic>

class ZTMMurrowinSignInDialog : public ZTMSignInDialog, public ztmAlertViewDelegateProtocol {
public:
    // A new dialog in the look of the running system.
    static std::shared_ptr<ZTMMurrowinSignInDialog> dialog();
    ~ZTMMurrowinSignInDialog() override;
    std::string className() const override { return "ZTMMurrowinSignInDialog"; }

    bool isShown() const { return isShown_.load(); }
    bool isUserNameEditable() const { return isUserNameEditable_.load(); }
    void setIsUserNameEditable(bool on) override { isUserNameEditable_.store(on); }
    std::optional<std::string> titleField() const;
    int currentFirstResponder() const { return currentFirstResponder_.load(); }
    bool isPortraitMode() const;

    // The alert (the dialog's view), made when there is none.
    std::shared_ptr<ZTMAlertView> signInDialog();
    // The prompt cut to 70 UTF-16 units and "…", or the localised "Corvane ID password".
    std::string dialogTitle() const;
    static std::string dialogTitleForPrompt(const std::optional<std::string> &prompt);
    // The title shortened for a phone in landscape: its first 19 UTF-16 units and "…".
    static std::string landscapeTitle(const std::string &title);

    // ---- Overridden dialog operations ----
    void showWithParentViewController(const Panelry::ViewControllerRef &parent, bool animated) override;
    void hideWithParentViewController(const Panelry::ViewControllerRef &parent, bool animated) override;
    void disableControls(bool disable) override;
    std::optional<std::string> passwordString() const override;
    std::optional<std::string> userNameString() const override;
    int statusBarStyle() const override;
    void signInDialogShouldClosed() override;
    void applicationDidEnterBackground() override;

    // ---- Visibility of the alert ----
    void ztmAlertViewWillBecomeInvisible() override;
    void ztmAlertViewWillBecomeVisible() override;

    // ---- Text fields ----
    bool textFieldShouldBeginEditing(Panelry::TextField &field) override;
    bool textFieldShouldChangeCharacters(Panelry::TextField &field, platform::TextRange range,
                                         const std::string &replacement) override;
    bool textFieldShouldClear(Panelry::TextField &field) override;
    bool textFieldShouldReturn(Panelry::TextField &field) override;

    // ---- The alert's delegate ----
    void willPresentAlertView(Panelry::AlertView &alert) override;
    void didDismissWithButtonIndex(Panelry::AlertView &alert, int index) override;

    void loadView() override;

protected:
    ZTMMurrowinSignInDialog() = default;
    // The variant's alert and fields.
    virtual std::shared_ptr<ZTMAlertView> makeAlert() = 0;
    virtual void didLoadAlert(ZTMAlertView &alert) = 0;
    // Return in a field other than the password field.
    virtual void returnInOtherField() {}
    bool isOwnAlert(const Panelry::AlertView &alert) const { return isViewLoaded() && alert_ == &alert; }
    // Drops the alert: the next use makes a new one.
    void releaseAlert();
    // Stops observing and forgets the editing values (every dismissal).
    void commonDismissal();
    // Before a button's action: the alert's focus bookkeeping stops.
    void prepareForButton(Panelry::AlertView &alert);
    // Button 0 on the alert: the disabled notices, then the cancel action.
    void cancelFromAlert();

    Panelry::AlertView *alert_ = nullptr;

private:
    std::atomic<bool> isShown_{false};
    std::atomic<bool> isUserNameEditable_{false};
    std::atomic<int> currentFirstResponder_{0};
    mutable std::mutex titleMutex_;
    std::optional<std::string> titleField_;

protected:
    void setTitleField(std::optional<std::string> title);
};

class ZTMMurrowinSignInDialog_Modern : public ZTMMurrowinSignInDialog {
public:
    std::string className() const override { return "ZTMMurrowinSignInDialog_Modern"; }
    void clickedButtonAtIndex(Panelry::AlertView &alert, int index) override;
    bool alertViewShouldEnableFirstOtherButton(Panelry::AlertView &alert) override;
    void didDismissWithButtonIndex(Panelry::AlertView &alert, int index) override;

protected:
    std::shared_ptr<ZTMAlertView> makeAlert() override;
    void didLoadAlert(ZTMAlertView &alert) override;
};

class ZTMMurrowinSignInDialog_Legacy : public ZTMMurrowinSignInDialog {
public:
    ~ZTMMurrowinSignInDialog_Legacy() override;
    std::string className() const override { return "ZTMMurrowinSignInDialog_Legacy"; }
    Panelry::Rect userNameFrame() const;
    Panelry::Rect passwordFrame() const;
    Panelry::Size titleStringSize() const { return titleStringSize_; }
    int previousInterfaceOrientation() const { return previousInterfaceOrientation_; }
    // Fits the title to the orientation; answers whether it moved the fields.
    bool changeTitleStringIfNeeded();
    // The device turned (phones only observe it).
    void orientationDidChange();

    void clickedButtonAtIndex(Panelry::AlertView &alert, int index) override;
    void willPresentAlertView(Panelry::AlertView &alert) override;
    void didDismissWithButtonIndex(Panelry::AlertView &alert, int index) override;

protected:
    std::shared_ptr<ZTMAlertView> makeAlert() override;
    void didLoadAlert(ZTMAlertView &alert) override;
    void returnInOtherField() override;

private:
    std::shared_ptr<Panelry::TextField> makeField(Panelry::Rect frame);
    // floor(title width ÷ 190): how many extra title lines push the fields down.
    double titleLines() const;

    int previousInterfaceOrientation_ = 1;
    Panelry::Size titleStringSize_;
    platform::ObserverToken orientationObserver_;
};
