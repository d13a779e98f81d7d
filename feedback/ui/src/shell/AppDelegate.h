// AppDelegate: the feedback application's delegate. It starts the start-up login and turns its
// outcome into the first screen, queues a project refresh behind the login on each activation,
// hides the content behind a blur in the background, saves the store on leaving the foreground,
// opens forms and drafts for "corvanefeedback" URLs, starts the background login for background
// session events, drives the network-activity indicator and decides how the root split view's
// panes collapse and expand.
//
// Invariants:
// - Everything here runs on the main thread; post-login blocks hop to the main queue before they
//   touch any state of the delegate.
// - canRefresh is NO from an accepted URL until that URL's action ends, however it ends.
// - A store that could not be saved on entering the background is saved again at every foreground
//   until it succeeds; the current user is turned into a fault only after a successful save.
// - Every background-session completion handler handed over is called exactly once, on the main
//   queue, at the first PLRBackgroundTasksDispatchedNotification after it arrived.
#pragma once

#include "common/PLRApplicationShell.h"
#include "common/PLRBugFormSeeding.h"
#include "shell/PLRURLAction.h"

#include <PlumoraData/login_manager.h>
#include <PlumoraData/network_activity.h>

#include <Panelry/application.h>
#include <Panelry/containers.h>
#include <Panelry/controls.h>

#include <foundation/notification_center.h>

#include <functional>
#include <memory>
#include <vector>

class PLRRootSplitViewController;

// What the start-up login's outcome shows, the first rule that applies.
enum class PLRStartupScreen {
    ConnectionError,
    VersionOutdated,
    NonParticipant,
    StartupUI,
    ClearBlockingUI,
    Nothing
};

class AppDelegate : public Panelry::ApplicationDelegate,
                    public PLRApplicationShell,
                    public PLRNetworkActivityDelegate,
                    public Panelry::SplitViewControllerDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
public:
    static constexpr const char *kBugFormStackScene = "PLRBugFormStack";

    std::shared_ptr<Panelry::Window> window() override { return window_; }
    void setWindow(std::shared_ptr<Panelry::Window> window) { window_ = std::move(window); }
    const std::shared_ptr<PLRURLAction> &pendingAction() const { return pendingAction_; }
    const std::shared_ptr<Panelry::VisualEffectView> &blurView() const { return blurView_; }
    bool canRefresh() const { return canRefresh_; }

    // The root view controller of the application delegate's window.
    static std::shared_ptr<PLRRootSplitViewController> rootSplitViewController();
    static PLRStartupScreen startupScreenFor(PLRLoginProblems problems, PLRStartupUIFlags flags);

    // ---- Application delegate ----
    bool didFinishLaunching(Panelry::Application &app, const platform::Value::Dictionary &options) override;
    void didBecomeActive(Panelry::Application &app) override;
    void willResignActive(Panelry::Application &app) override;
    void didEnterBackground(Panelry::Application &app) override;
    void willEnterForeground(Panelry::Application &app) override;
    void willTerminate(Panelry::Application &) override {}
    bool openURL(Panelry::Application &app, const std::string &url,
                 const std::string &sourceApplication) override;
    void handleEventsForBackgroundURLSession(Panelry::Application &app, const std::string &identifier,
                                             std::function<void()> completionHandler) override;

    // ---- Own operations ----
    void _performInteractiveLoginWithManager(const std::shared_ptr<PLRLoginManager> &manager);
    void runPendingURLActions();
    void beginFeedbackWithURLAction(const std::shared_ptr<PLRURLAction> &action, bool tryAgain);

    // ---- What screens ask of the application ----
    void beginFeedbackWithBugForm(const std::shared_ptr<PLRBugForm> &form) override;
    void beginFeedbackWithFormResponse(const std::shared_ptr<PLRFormResponse> &response) override;
    void showSimpleAlertWithErrorTitle(const std::string &title, const std::string &message) override;
    void resetRootViewControllers() override;

    // ---- Network activity ----
    void showNetworkActivityIndicator() override;
    void hideNetworkActivityIndicator() override;

    // ---- Split view ----
    bool collapseSecondaryViewController(Panelry::SplitViewController &split,
                                         Panelry::ViewController &secondary,
                                         Panelry::ViewController &primary) override;
    Panelry::ViewControllerRef
    primaryViewControllerForExpanding(Panelry::SplitViewController &split) override;
    Panelry::ViewControllerRef separateSecondaryViewController(Panelry::SplitViewController &split,
                                                               Panelry::ViewController &primary) override;

private:
    void saveStoreAndFaultUser();
    void presentEditor(const std::function<void(PLRBugFormSeeding &)> &seed);

    std::shared_ptr<Panelry::Window> window_;
    std::shared_ptr<PLRURLAction> pendingAction_;
    std::shared_ptr<Panelry::VisualEffectView> blurView_;
    bool canRefresh_ = true;
    bool saveOwed_ = false;
    std::vector<std::function<void()>> sessionCompletionHandlers_;
    platform::ObserverToken logOutObserver_;
    platform::ObserverToken dataChangeObserver_;
    platform::ObserverToken refreshFailureObserver_;
    platform::ObserverToken tasksDispatchedObserver_;
};
