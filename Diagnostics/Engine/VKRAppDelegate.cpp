/*
 * Connects the application's lifecycle calls to one diagnostics coordinator. Launch builds the
 * window, main screen and coordinator, empties the temporary folder and clears any stored session;
 * a URL that opens the application then hands its host to the coordinator. Going to the background
 * reads the stored session identifier to choose between exiting and asking for a bounded
 * background task. That task's number is shared by the expiration handler, the timer and the
 * return to the front, which all end it through one method.
 */
#include "VKRAppDelegate.h"

#include <VKRAssetManager.h>
#include <VKRConnectionManager.h>
#include <VKRInterferenceNotification.h>
#include <VKRLogging.h>
#include <VKRStubTest.h>

#include <Panelry/containers.h>

#include <dispatch/queue.h>

#include <foundation/files.h>
#include <foundation/preferences.h>

namespace Diagnostics {

bool VKRAppDelegate::didFinishLaunching(Panelry::Application &app,
                                        const platform::Value::Dictionary &options) {
    window_ = std::make_shared<Panelry::Window>(app.screen().bounds());
    viewController_ = VKRMainViewController::make();
    coordinator_ = std::make_shared<VKRCoordinator>();
    coordinator_->setMainViewController(viewController_);
    coordinator_->startReachability();
    auto source = options.find(kVKRLaunchOptionsSourceApplicationKey);
    // An absent or non-text option leaves previousApp_ empty, and the later return to the previous
    // application then only suspends.
    if (source != options.end() && source->second.isText())
        previousApp_ = *source->second.asText();
    allowBackgrounding_ = true;
    initTempPath();
    VKRLoggingInit();
    VKRInterferenceNotification::sharedInstance().startInterferenceNotifications();
    // An identifier stored by an earlier run would otherwise make didEnterBackground believe a
    // session is running.
    invalidateSessionID();
    window_->setRootViewController(Panelry::NavigationController::make(viewController_));
    window_->makeKeyAndVisible();
    return true;
}

void VKRAppDelegate::didBecomeActive(Panelry::Application &app) {
    VKRLogf(kVKRLogInfo, "## Becoming active");
    coordinator_->inBackground = false;
    app.setIdleTimerDisabled(true);
    endBackgroundTask();
}

void VKRAppDelegate::willResignActive(Panelry::Application &app) {
    app.setIdleTimerDisabled(false);
    VKRLogf(kVKRLogInfo, "## Resigning active");
}

void VKRAppDelegate::didEnterBackground(Panelry::Application &app) {
    coordinator_->inBackground = true;
    platform::preferences::synchronize(kVKRDefaultsDomain);
    auto session = platform::preferences::copyValue(kVKRCurrentSessionIDKey, kVKRDefaultsDomain);
    // With no stored session, or with backgrounding disallowed, the process exits instead of
    // lingering; only past this point is background time requested.
    if (!session || !allowBackgrounding_) {
        app.exit(0);
        return;
    }
    // The closures hold a weak pointer, so a timer pending for 600 s does not keep the delegate
    // alive.
    std::weak_ptr<VKRAppDelegate> weak = shared_from_this();
    auto end = [weak] {
        // The hop to the main queue keeps backgroundTask_ on the thread where the lifecycle calls
        // use it.
        platform::Queue::main()->async([weak] {
            if (auto self = weak.lock())
                self->endBackgroundTask();
        });
    };
    backgroundTask_ = app.beginBackgroundTask("Diagnostics", end);
    platform::Queue::global()->asyncAfter(kVKRBackgroundTimeLimit, [end] {
        VKRLogf(kVKRLogError, "Timed out after 10 minutes");
        end();
    });
    VKRLogf(kVKRLogInfo, "## Going into the background");
}

void VKRAppDelegate::willTerminate(Panelry::Application &) {
    VKRLogf(kVKRLogInfo, "## Terminating process");
    std::optional<platform::Error> ignored;
    VKRAssetManager::sharedInstance().deleteAllFilesWithError(&ignored);
    (void)platform::files::removeItem(kVKRTempPath);
    invalidateSessionID();
}

bool VKRAppDelegate::openURL(Panelry::Application &, const std::string &url, const std::string &) {
    // A URL that yields no host is still passed on, as nullopt, so the coordinator can show the
    // failure.
    coordinator_->startWithSessionID(sessionHostOfURL(url));
    return true;
}

std::optional<std::string> VKRAppDelegate::sessionHostOfURL(const std::string &url) {
    const std::string prefix = std::string(kVKRURLScheme) + "://";
    if (url.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    auto host = url.substr(prefix.size());
    host = host.substr(0, host.find_first_of("/?#"));
    if (!VKRConnectionManager::isAcceptableSessionIdentifier(host))
        return std::nullopt;
    return host;
}

void VKRAppDelegate::exitApplication() {
    platform::Queue::main()->async([] {
        Panelry::Application::shared().suspend();
        platform::Queue::main()->asyncAfter(std::chrono::milliseconds(500),
                                            [] { Panelry::Application::shared().exit(0); });
    });
}

void VKRAppDelegate::exitApplicationAndReturnToPreviousApp() {
    // The block gets its own copy, so it never touches the delegate when it runs later.
    auto previous = previousApp_;
    platform::Queue::main()->async([previous] {
        if (!previous)
            Panelry::Application::shared().suspend();
        else
            Panelry::Application::shared().openURL(kVKRLaunchApplicationURLPrefix + *previous);
    });
}

void VKRAppDelegate::endBackgroundTask() {
    // Zero means no task is held, so a second call, such as the timer after the handler, does
    // nothing.
    if (backgroundTask_ == 0)
        return;
    VKRLogf(kVKRLogInfo, "## Ending working in background");
    Panelry::Application::shared().endBackgroundTask(backgroundTask_);
    backgroundTask_ = 0;
}

void VKRAppDelegate::initTempPath() {
    (void)platform::files::removeItem(kVKRTempPath);
    (void)platform::files::createPrivateFolder(kVKRTempPath);
}

void VKRAppDelegate::invalidateSessionID() {
    // The identifier lives in two places, the connection manager and the preferences; both must be
    // cleared together.
    VKRConnectionManager::sharedInstance().setSessionIdStr(std::nullopt);
    (void)platform::preferences::setValue(kVKRCurrentSessionIDKey, std::nullopt, kVKRDefaultsDomain);
    platform::preferences::synchronize(kVKRDefaultsDomain);
}

} // namespace Diagnostics
