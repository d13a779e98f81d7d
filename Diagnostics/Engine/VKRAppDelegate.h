// VKRAppDelegate: the application's delegate: the launch (window, main screen, coordinator,
// temporary folder, logging, monitors, no session carried over), the lifecycle (the screen kept on
// while in front, a bounded background time while a session runs) and the start of a session from
// the URL that opens the application.
//
// Invariants: every delegate call comes on the main thread; ending the background task runs on
// the main queue, so the expiration handler and the 600 s timer never both end one task.
#pragma once

#include "VKRCoordinator.h"

#include <VKRAppDelegateActions.h>
#include <VKRMainViewController.h>

#include <Panelry/application.h>

#include <memory>
#include <optional>
#include <string>

namespace Diagnostics {

inline constexpr const char *kVKRCurrentSessionIDKey = "currentSessionID";
inline constexpr const char *kVKRURLScheme = "corvane-diagnostics";
inline constexpr const char *kVKRInCurrentSession = "IN_CURRENT_SESSION";
// The launch option naming the application that opened this one.
inline constexpr const char *kVKRLaunchOptionsSourceApplicationKey =
    "UIApplicationLaunchOptionsSourceApplicationKey";
// Another application is launched by its bundle identifier behind this prefix.
inline constexpr const char *kVKRLaunchApplicationURLPrefix = "application:";
inline constexpr platform::Duration kVKRBackgroundTimeLimit = std::chrono::seconds(600);

class VKRAppDelegate : public Panelry::ApplicationDelegate,
                       public VKRAppDelegateActions,
                       public std::enable_shared_from_this<VKRAppDelegate> {
public:
    bool didFinishLaunching(Panelry::Application &app, const platform::Value::Dictionary &options) override;
    void didBecomeActive(Panelry::Application &app) override;
    void willResignActive(Panelry::Application &app) override;
    void didEnterBackground(Panelry::Application &app) override;
    void willTerminate(Panelry::Application &app) override;
    bool openURL(Panelry::Application &app, const std::string &url,
                 const std::string &sourceApplication) override;
    std::shared_ptr<Panelry::Window> window() override { return window_; }

    void exitApplication() override;
    void exitApplicationAndReturnToPreviousApp() override;
    void allowApplicationBackgrounding(bool allowed) override { allowBackgrounding_ = allowed; }

    void endBackgroundTask();
    static void initTempPath();
    static void invalidateSessionID();
    // The host of a URL of our scheme; none when there is none or it is no acceptable identifier.
    static std::optional<std::string> sessionHostOfURL(const std::string &url);

    const std::shared_ptr<VKRCoordinator> &coordinator() const { return coordinator_; }
    const std::shared_ptr<VKRMainViewController> &viewController() const { return viewController_; }
    const std::optional<std::string> &previousApp() const { return previousApp_; }
    bool allowsBackgrounding() const { return allowBackgrounding_; }
    int backgroundTask() const { return backgroundTask_; }

private:
    std::shared_ptr<Panelry::Window> window_;
    std::shared_ptr<VKRMainViewController> viewController_;
    std::shared_ptr<VKRCoordinator> coordinator_;
    std::optional<std::string> previousApp_;
    std::atomic<bool> allowBackgrounding_{true};
    int backgroundTask_ = 0;
};

} // namespace Diagnostics
