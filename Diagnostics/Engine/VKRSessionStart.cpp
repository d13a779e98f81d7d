// The start of a session from the opening URL, and the main screen as the coordinator's display.
#include "VKRCoordinator.h"

#include <VKRConnectionManager.h>
#include <VKRLocalizationBundle.h>
#include <VKRLogging.h>

#include <dispatch/queue.h>

#include <foundation/preferences.h>

namespace Diagnostics {
namespace {

// Passes the network prompt on to the main screen through a weak reference, so the prompt does not
// keep the screen alive; once the screen is gone, both calls do nothing.
class ScreenPrompt : public VKRNetworkPrompt {
public:
    explicit ScreenPrompt(std::weak_ptr<VKRMainViewController> screen) : screen_(std::move(screen)) {}
    void showNetworkDisconnect(int networkType) override {
        if (auto screen = screen_.lock())
            screen->showNetworkDisconnect(networkType);
    }
    void hideNetworkDisconnect() override {
        if (auto screen = screen_.lock())
            screen->hideNetworkDisconnect();
    }

private:
    std::weak_ptr<VKRMainViewController> screen_;
};

} // namespace

void VKRCoordinator::setMainViewController(const std::shared_ptr<VKRMainViewController> &screen) {
    screen->setDelegate(std::static_pointer_cast<VKRMainViewControllerDelegate>(shared_from_this()));
    std::weak_ptr<VKRMainViewController> weak = screen;
    setViewController(screen, std::make_shared<ScreenPrompt>(weak));
    // Guards showTerms_, which startWithSessionID copies under the same mutex. The closure holds
    // the screen weakly too.
    std::lock_guard lock(devicesMutex_);
    showTerms_ = [weak] {
        if (auto shown = weak.lock())
            shown->goToTermsAndConditions();
    };
}

void VKRCoordinator::startWithSessionID(const std::optional<std::string> &sessionID) {
    std::shared_ptr<VKRDisplay> display;
    std::function<void()> showTerms;
    {
        // Copies are taken so that the display and the terms screen are called without the mutex
        // held.
        std::lock_guard lock(devicesMutex_);
        display = display_;
        showTerms = showTerms_;
    }
    if (!sessionID) {
        if (display)
            display->goToFailure(VKRApplicationString("COULD_NOT_ENROLL"));
        return;
    }
    // With this marker nothing is stored and no session is begun.
    if (*sessionID == "IN_CURRENT_SESSION")
        return;
    // The identifier is set before beginSession, so the new session starts with it in place. A
    // failure to store it is only logged.
    VKRConnectionManager::sharedInstance().setSessionIdStr(*sessionID);
    if (!platform::preferences::setValue("currentSessionID", platform::Value(*sessionID), kVKRDefaultsDomain)
             .ok())
        VKRLogf(kVKRLogError, "[ERROR] Could not store the session identifier");
    platform::preferences::synchronize(kVKRDefaultsDomain);
    beginSession(kVKRDeviceStateSessionStarted);
    // The localization is saved before the terms are shown, and both run on a global queue so the
    // caller does not wait for them.
    platform::Queue::global()->async([showTerms] {
        VKRConnectionManager::sharedInstance().saveLocalizationToBundleURL(
            VKRLocalizationBundle::bundleURL());
        if (showTerms)
            showTerms();
    });
}

} // namespace Diagnostics
