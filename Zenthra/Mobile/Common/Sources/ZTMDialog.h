// ZTMDialog: the view controller every sign-in dialog derives from. It presents and dismisses itself
// modally through a parent controller the host supplies, keeps two dialog transitions of the process
// from overlapping, and restores the application's status-bar style once it has gone.
// ZTMAlertView: the platform's alert view that tells a delegate just before it turns visible or
// invisible.
//
// Invariants:
// - dialogOnFlight is one flag for the whole process: set when a transition starts, cleared when the
//   dialog's view did appear, did disappear, or the dialog is destroyed. A show or hide asked for
//   while it is set is retried every 0.1 s on the main queue (platform clock).
// - A retry holds its dialog weakly: a dialog destroyed meanwhile never runs it.
// - A show runs only while the dialog is not presented, a hide only while the dialog is still its
//   presenter's presented controller; otherwise they start no transition and leave the flag alone.
// - Main thread only.
#pragma once

#include <Panelry/alert.h>
#include <Panelry/view_controller.h>

#include <atomic>
#include <memory>
#include <mutex>

// The options of a show or hide: the host's parent controller and whether to animate ("state").
struct ZTMDialogOptions {
    Panelry::ViewControllerRef parent;
    bool state = false;
};

class ZTMDialog : public Panelry::ViewController {
public:
    ZTMDialog() = default;
    ~ZTMDialog() override;
    std::string className() const override { return "ZTMDialog"; }

    static bool dialogOnFlight();
    static void setDialogOnFlight(bool onFlight);

    virtual void showWithParentViewController(const Panelry::ViewControllerRef &parent, bool animated);
    virtual void hideWithParentViewController(const Panelry::ViewControllerRef &parent, bool animated);
    void showWithOptions(const ZTMDialogOptions &options);
    void hideWithOptions(const ZTMDialogOptions &options);

    int savedStatusBarStyle() const { return savedStatusBarStyle_.load(); }
    void setSavedStatusBarStyle(int style) { savedStatusBarStyle_.store(style); }

    // The style the application shows while the dialog is on screen.
    virtual int statusBarStyle() const { return 0; }
    virtual void disableControls(bool disable) { (void)disable; }
    virtual void applicationDidEnterBackground() {}

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    bool isPresented() const;
    void retryLater(bool show, ZTMDialogOptions options);

    std::atomic<int> savedStatusBarStyle_{0};
};

class ztmAlertViewDelegateProtocol {
public:
    virtual ~ztmAlertViewDelegateProtocol() = default;
    virtual void ztmAlertViewWillBecomeInvisible() = 0;
    virtual void ztmAlertViewWillBecomeVisible() = 0;
};

class ZTMAlertView : public Panelry::AlertView {
public:
    using Panelry::AlertView::AlertView;
    std::string className() const override { return "ZTMAlertView"; }

    // Tells the visibility delegate before a real change: invisible for exactly 0, else visible.
    void setAlpha(double alpha) override;

    std::shared_ptr<ztmAlertViewDelegateProtocol> ztmAlertViewDelegate() const;
    void setZtmAlertViewDelegate(std::weak_ptr<ztmAlertViewDelegateProtocol> delegate);

private:
    mutable std::mutex delegateMutex_;
    std::weak_ptr<ztmAlertViewDelegateProtocol> ztmAlertViewDelegate_;
};
