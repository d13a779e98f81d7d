// Launch, the start-up login, activation, background and foreground, background session events
// and the network-activity indicator.
#include "shell/AppDelegate.h"

#include "root/PLRRootSplitViewController.h"

#include <PlumoraData/constants.h>
#include <PlumoraData/data.h>
#include <PlumoraData/http_handlers.h>
#include <PlumoraData/log.h>
#include <PlumoraData/project.h>

#include <dispatch/queue.h>

#include <algorithm>

// Goes through the shared application rather than window_, since it is static. It gives null when
// there is no delegate or window yet, or when the window's root is of another class, so each
// caller tests the result.
std::shared_ptr<PLRRootSplitViewController> AppDelegate::rootSplitViewController() {
    auto delegate = Panelry::Application::shared().delegate();
    auto window = delegate ? delegate->window() : nullptr;
    return window ? std::dynamic_pointer_cast<PLRRootSplitViewController>(window->rootViewController())
                  : nullptr;
}

// Problems are bits and the order of the tests is the priority: a connection error together with
// an outdated version gives ConnectionError. A problem bit not named here does not stop StartupUI
// when flags is non-zero.
PLRStartupScreen AppDelegate::startupScreenFor(PLRLoginProblems problems, PLRStartupUIFlags flags) {
    if (problems & PLRLoginProblemConnectionError)
        return PLRStartupScreen::ConnectionError;
    if (problems & PLRLoginProblemOutdatedVersion)
        return PLRStartupScreen::VersionOutdated;
    if (problems & PLRLoginProblemNotAParticipant)
        return PLRStartupScreen::NonParticipant;
    if (flags != 0)
        return PLRStartupScreen::StartupUI;
    // Only reached with no flags. A problem that no test above matched falls through to Nothing,
    // which leaves whatever blocking screen is up in place.
    if (problems == 0)
        return PLRStartupScreen::ClearBlockingUI;
    return PLRStartupScreen::Nothing;
}

bool AppDelegate::didFinishLaunching(Panelry::Application &app, const platform::Value::Dictionary &) {
    auto data = PLRData::sharedInstance();
    // The observer blocks below hold the delegate weakly, because the delegate itself keeps their
    // tokens; a strong capture could keep it alive through its own members.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // An action still waiting for a refresh is dropped at log-out, so a data change after the next
    // login does not open it.
    logOutObserver_ = data->notificationCenter().addObserver(
        PLRUserDidLogOut, nullptr,
        [weak](const platform::Notification &) {
            if (auto self = weak.lock())
                self->pendingAction_.reset();
        },
        platform::Queue::main());
    tasksDispatchedObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        PLRBackgroundTasksDispatchedNotification, nullptr,
        [weak](const platform::Notification &) {
            if (auto self = weak.lock()) {
                // The handlers are moved out and the member cleared before any of them runs. A
                // handler that arrives during the loop lands in the emptied vector and waits for
                // the next notification, and none is called twice.
                auto handlers = std::move(self->sessionCompletionHandlers_);
                self->sessionCompletionHandlers_.clear();
                for (auto &handler : handlers)
                    handler();
            }
        },
        platform::Queue::main());
    canRefresh_ = true;
    PLRNetworkActivityIndicator::setDelegate(shared_from_this());

    auto root = rootSplitViewController();
    if (root) {
        root->setPreferredDisplayMode(Panelry::SplitDisplayMode::AllVisible);
        root->setDelegate(std::static_pointer_cast<Panelry::SplitViewControllerDelegate>(shared_from_this()));
        if (root->isCollapsed()) {
            // A compact window collapsed the root before it had a delegate: collapse again under
            // the rules.
            root->expand();
            root->collapse();
        }
        Panelry::Rect bounds = root->view()->bounds();
        // A root of 768 by 1024 gives a side of 1024. Without a root, blurView_ stays null and
        // didEnterBackground adds nothing.
        double side = std::max(bounds.height(), bounds.width());
        // A square on the larger side covers the window in either orientation.
        blurView_ = std::make_shared<Panelry::VisualEffectView>(1, Panelry::Rect::make(0, 0, side, side));
    }

    // A launch into the background logs in without choosing a screen. If that login has not
    // succeeded by the time the application becomes active, and none is pending, didBecomeActive
    // starts the interactive one.
    if (app.applicationState() == Panelry::ApplicationState::Background)
        data->loginManager()->backgroundStartupWithCompletion([](bool) {});
    else
        _performInteractiveLoginWithManager(data->loginManager());

    if (window_) {
        const PLRColor &tint = PLRVConstants::tintColor();
        window_->setTintColor(Panelry::Color::rgba(tint.red, tint.green, tint.blue, tint.alpha));
    }
    return true;
}

// The completion hops to the main queue before it touches the root. The root is looked up when the
// login starts and held weakly, so an outcome that arrives after it has gone shows nothing.
void AppDelegate::_performInteractiveLoginWithManager(const std::shared_ptr<PLRLoginManager> &manager) {
    std::weak_ptr<PLRRootSplitViewController> weakRoot = rootSplitViewController();
    manager->interactiveStartupWithCompletion([weakRoot](PLRLoginProblems problems, PLRStartupUIFlags flags) {
        platform::Queue::main()->async([weakRoot, problems, flags] {
            auto root = weakRoot.lock();
            if (!root)
                return;
            switch (startupScreenFor(problems, flags)) {
            case PLRStartupScreen::ConnectionError:
                root->presentConnectionErrorUI();
                break;
            case PLRStartupScreen::VersionOutdated:
                root->presentVersionOutdatedUI();
                break;
            case PLRStartupScreen::NonParticipant:
                root->displayNonParticipant();
                break;
            case PLRStartupScreen::StartupUI:
                root->presentStartupUI(flags);
                break;
            case PLRStartupScreen::ClearBlockingUI:
                root->clearBlockingUI();
                break;
            case PLRStartupScreen::Nothing:
                break;
            }
        });
    });
}

void AppDelegate::didBecomeActive(Panelry::Application &) {
    auto data = PLRData::sharedInstance();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // One block serves both notifications: runPendingURLActions finds out for itself whether an
    // action is waiting and whether the refresh is over.
    auto runPending = [weak](const platform::Notification &) {
        if (auto self = weak.lock())
            self->runPendingURLActions();
    };
    dataChangeObserver_ =
        data->notificationCenter().addObserver(PLRLocalDataDidChangeNotification, nullptr, runPending);
    // A refresh that failed brings nothing new: the action then ends with its alert.
    refreshFailureObserver_ =
        data->notificationCenter().addObserver(PLRProjectsRefreshDidFailNotification, nullptr, runPending);
    auto manager = data->loginManager();
    // The pending test keeps an activation from starting a second login over one still under way,
    // such as the one begun in didFinishLaunching.
    if (manager->loginState() != PLRLoginStateLoggedIn && !manager->loginPending())
        _performInteractiveLoginWithManager(manager);
    // False while an accepted URL's action is under way. That action looks in the local store
    // first and starts its own refresh only if the lookup fails.
    if (canRefresh_) {
        std::weak_ptr<PLRData> weakData = data;
        manager->runAfterLogin([weakData](PLRLoginState state) {
            // The block also has to cope with a login that did not succeed, so the state is tested
            // when it runs, not when it is queued.
            if (state != PLRLoginStateLoggedIn)
                return;
            if (auto controller = weakData.lock())
                controller->refreshProjects();
        });
    }
}

// Data changes are only listened to while the application is active. A pending action is not
// dropped here; it stays in pendingAction_.
void AppDelegate::willResignActive(Panelry::Application &) {
    dataChangeObserver_.remove();
    refreshFailureObserver_.remove();
}

void AppDelegate::didEnterBackground(Panelry::Application &) {
    PLRData::sharedInstance()->setProjectsWithDetailsIDs({});
    saveStoreAndFaultUser();
    // The blur goes on whether or not the save succeeded, and stays until willEnterForeground
    // takes it off.
    if (window_ && blurView_)
        window_->addSubview(blurView_);
}

void AppDelegate::willEnterForeground(Panelry::Application &) {
    if (blurView_ && blurView_->superview())
        blurView_->removeFromSuperview();
    // Only a failed save is repeated here; after a successful one the foreground leaves the store
    // and the current user alone.
    if (saveOwed_)
        saveStoreAndFaultUser();
}

void AppDelegate::saveStoreAndFaultUser() {
    auto data = PLRData::sharedInstance();
    platform::Error error;
    if (!data->saveToStore(&error)) {
        // Nothing to show the person; the changes stay in the context and the next foreground
        // tries again.
        saveOwed_ = true;
        PLRLog::logError(PLR_CALLER("-[AppDelegate applicationDidEnterBackground:]"),
                         "Could not save the store: %@", error.description());
        return;
    }
    // Reached only after a successful save. The early return above keeps a user with unsaved
    // changes from being reduced to a fault, so the save has to stay ahead of reduceToFault.
    saveOwed_ = false;
    if (auto user = data->currentUser())
        data->reduceToFault(user);
}

// Starts the login without any screens and keeps the handler for the observer set up in
// didFinishLaunching, which calls it once the background tasks are dispatched. Several sessions
// may each leave a handler.
void AppDelegate::handleEventsForBackgroundURLSession(Panelry::Application &, const std::string &,
                                                      std::function<void()> completionHandler) {
    PLRData::sharedInstance()->loginManager()->backgroundStartupWithCompletion([](bool) {});
    // An empty std::function is not stored, because calling it in the observer's loop would throw.
    if (completionHandler)
        sessionCompletionHandlers_.push_back(std::move(completionHandler));
}

void AppDelegate::showNetworkActivityIndicator() {
    Panelry::Application::shared().setNetworkActivityIndicatorVisible(true);
}

void AppDelegate::hideNetworkActivityIndicator() {
    Panelry::Application::shared().setNetworkActivityIndicatorVisible(false);
}
