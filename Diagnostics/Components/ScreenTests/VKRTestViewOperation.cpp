/*
 * Carries a screen test from its start to a single end. The main method announces the start and
 * calls run; a run that uses showScreen has its screen made and presented later on the main queue.
 * The end comes through endTest, directly or by way of cancelOperation, and ended_ lets just the
 * first call publish results. The observer, the navigation controller and the screen pointer are
 * shared under mutex_.
 */
#include "VKRTestViewOperation.h"

#include "VKRTestViewController.h"

#include <VKRDevice.h>
#include <VKRMainViewController.h>

#include <Panelry/application.h>

#include <dispatch/queue.h>

namespace Diagnostics {

void VKRTestViewOperation::setObserver(Observer observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void VKRTestViewOperation::notify(const std::string &change) {
    // Copied so that the observer runs without the lock held and can itself call setObserver or
    // screen.
    Observer observer;
    {
        std::lock_guard lock(mutex_);
        observer = observer_;
    }
    if (observer)
        observer(change);
}

std::shared_ptr<Panelry::NavigationController> VKRTestViewOperation::navigationController() {
    {
        // A navigation controller that was set and is still alive wins; otherwise the window's
        // root is used if it is one. A null result makes presentViewController end the test.
        std::lock_guard lock(mutex_);
        if (auto navigation = navigation_.lock())
            return navigation;
    }
    auto delegate = Panelry::Application::shared().delegate();
    auto window = delegate ? delegate->window() : nullptr;
    return window ? std::dynamic_pointer_cast<Panelry::NavigationController>(window->rootViewController())
                  : nullptr;
}

void VKRTestViewOperation::setNavigationController(
    std::shared_ptr<Panelry::NavigationController> navigation) {
    std::lock_guard lock(mutex_);
    navigation_ = std::move(navigation);
}

std::shared_ptr<VKRResultsObject> VKRTestViewOperation::dovrelResults() { return recordMadeOnFirstUse(); }

std::shared_ptr<VKRTestViewController> VKRTestViewOperation::screen() const {
    std::lock_guard lock(mutex_);
    return screen_;
}

void VKRTestViewOperation::main() {
    start();
    run();
}

void VKRTestViewOperation::start() {
    notify("will isFinished");
    notify("will isExecuting");
    executing_ = true;
    notify("did isFinished");
    notify("did isExecuting");
}

void VKRTestViewOperation::endTest() {
    // The exchange checks and sets in one step, so when finishing and cancelling race, the later
    // one returns before it touches the results or calls finish again.
    if (ended_.exchange(true))
        return;
    notify("will isFinished");
    notify("will isExecuting");
    executing_ = false;
    notify("did isFinished");
    notify("did isExecuting");
    setResults(dovrelResults()->dictionary());
    setProgress(100);
    {
        // The screen and the operation hold each other until the end.
        std::lock_guard lock(mutex_);
        screen_.reset();
    }
    finish();
}

void VKRTestViewOperation::cancelOperation() {
    notify("will isCancelled");
    viewCancelled_ = true;
    notify("did isCancelled");
    endTest();
}

void VKRTestViewOperation::cancel() {
    if (ended_)
        return;
    auto screen = this->screen();
    // With no screen there is nothing to close, so the operation ends here. A showScreen block
    // still waiting on the main queue then finds ended_ set and shows nothing.
    if (!screen) {
        cancelOperation();
        return;
    }
    auto self = std::static_pointer_cast<VKRTestViewOperation>(shared_from_this());
    screen->cancelTestWithCompletion([self] { self->cancelOperation(); });
}

void VKRTestViewOperation::showScreen(const std::function<std::shared_ptr<VKRTestViewController>()> &make) {
    auto self = std::static_pointer_cast<VKRTestViewOperation>(shared_from_this());
    platform::Queue::main()->async([self, make] {
        if (self->ended_)
            return;
        // This can be null, for instance when a screen's parameters are missing;
        // presentViewController then ends the test.
        auto screen = make();
        {
            std::lock_guard lock(self->mutex_);
            self->screen_ = screen;
        }
        self->presentViewController(screen);
    });
}

void VKRTestViewOperation::presentViewController(const std::shared_ptr<VKRTestViewController> &controller) {
    if (!controller) {
        endTest();
        return;
    }
    auto navigation = navigationController();
    if (!navigation) {
        // Nowhere to show the screen: the test cannot run.
        endTest();
        return;
    }
    // (The toolkit presents a child's screens from its container, so what the navigation controller
    // presents is over the main screen too.)
    if (!navigation->presentedViewController() &&
        std::dynamic_pointer_cast<VKRMainViewController>(navigation->visibleViewController())) {
        navigation->presentViewController(controller, true);
        return;
    }
    // Whatever shows over the main screen goes first; the screen follows once it has gone.
    std::weak_ptr<Panelry::NavigationController> weakNavigation = navigation;
    // The completion holds the screen strongly, so it lives until it is shown even if the
    // operation lets go of it first.
    navigation->dismissViewControllerAnimated(true, [weakNavigation, controller] {
        if (auto target = weakNavigation.lock())
            target->presentViewController(controller, true);
    });
}

} // namespace Diagnostics
