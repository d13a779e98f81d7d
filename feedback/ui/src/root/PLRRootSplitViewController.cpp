/*
 * Decides which modal screen the root shows and when. A request hops to the main queue, waits in
 * whenSettled while the presented screen is in transition, then presents, replaces or leaves what
 * is there, or parks itself in afterOtherScreen_ until a dismissal. segueScreen_ and
 * presentedSegueName_ together tell whether the presented screen came from a segue of the root and
 * which one, while pendingStartupUI_ carries the flags prepareForSegue hands to the login flow.
 * Two of the unwinds leave a follow-up in performOnAppear_, which viewWillAppear runs once.
 */
#include "root/PLRRootSplitViewController.h"

#include "common/PLRPendingStartupUI.h"

#include <PlumoraData/data.h>

#include <dispatch/queue.h>

namespace {

// Tries the destination itself first, then the bottom controller of a navigation stack. Null means
// neither takes start-up flags, and prepareForSegue then skips the hand-over.
PLRPendingStartupUIReceiver *pendingUIReceiver(const Panelry::ViewControllerRef &destination) {
    if (auto *receiver = dynamic_cast<PLRPendingStartupUIReceiver *>(destination.get()))
        return receiver;
    // The flow may come wrapped in a navigation stack.
    if (auto *nav = dynamic_cast<Panelry::NavigationController *>(destination.get()))
        if (!nav->viewControllers().empty())
            return dynamic_cast<PLRPendingStartupUIReceiver *>(nav->viewControllers().front().get());
    return nullptr;
}

} // namespace

PLRRootSplitViewController::PLRRootSplitViewController() {
    addUnwindAction(kUnwindLoginFlow, [this](Panelry::StoryboardSegue &segue) { unwindLoginFlow(segue); });
    addUnwindAction(kUnwindToNonParticipant,
                    [this](Panelry::StoryboardSegue &segue) { unwindToNonParticipant(segue); });
    addUnwindAction(kUnwindToOutdatedVersion,
                    [this](Panelry::StoryboardSegue &segue) { unwindToOutdatedVersion(segue); });
}

// ---- Blocking screens ----

void PLRRootSplitViewController::clearBlockingUI() {
    onMainWhenSettled([](PLRRootSplitViewController &self) {
        // Waiting requests go before the check below, so a notice parked behind an open editor is
        // dropped even though the editor stays. Entries from presentWhenFree are not blocking and
        // survive.
        std::erase_if(self.afterOtherScreen_, [](const Waiting &waiting) { return waiting.blocking; });
        // Only what blocks goes: an editor opened meanwhile (for a URL, say) stays with its work.
        if (!self.presentsOwnSegueScreen())
            return;
        self.dismissViewControllerAnimated(true);
        self.presentedSegueName_.reset();
    });
}

void PLRRootSplitViewController::displayLoginSplash() {
    // The 4 lies within the mask 6 that presentStartupUI tests, so a log-out and a start-up
    // request with flag 4 take the same path.
    onMainWhenSettled([](PLRRootSplitViewController &self) { self.showLoginFlow(4); });
}

void PLRRootSplitViewController::displayNonParticipant() {
    // False makes this notice wait for a login flow on screen to go. The connection and version
    // notices pass true and dismiss the flow instead.
    onMainWhenSettled([](PLRRootSplitViewController &self) { self.showNotice(kNonParticipantSegue, false); });
}

void PLRRootSplitViewController::presentConnectionErrorUI() {
    onMainWhenSettled(
        [](PLRRootSplitViewController &self) { self.showNotice(kConnectivityErrorSegue, true); });
}

void PLRRootSplitViewController::presentVersionOutdatedUI() {
    onMainWhenSettled([](PLRRootSplitViewController &self) { self.showNotice(kVersionOutdatedSegue, true); });
}

void PLRRootSplitViewController::presentStartupUI(uint64_t flags) {
    // At least one of the bits 2 and 4 must be set: 4 or 5 goes on, while 1 or 8 gives 0 here and
    // shows nothing.
    if ((flags & 6) == 0)
        return;
    onMainWhenSettled([flags](PLRRootSplitViewController &self) { self.showLoginFlow(flags); });
}

// The hop is made even when the caller is already on the main queue, so the work starts after the
// caller's current turn. The weak pointer lets a request lapse quietly if the root is gone by
// then.
void PLRRootSplitViewController::onMainWhenSettled(Work work) {
    std::weak_ptr<Panelry::ViewController> weak = weak_from_this();
    platform::Queue::main()->async([weak, work = std::move(work)] {
        if (auto self = std::static_pointer_cast<PLRRootSplitViewController>(weak.lock()))
            self->whenSettled(work);
    });
}

void PLRRootSplitViewController::whenSettled(Work work) {
    const auto &presented = presentedViewController();
    if (presented && (presented->isBeingPresented() || presented->isBeingDismissed())) {
        // Transitions end in the order they began, so this runs after the one in flight.
        std::weak_ptr<Panelry::ViewController> weak = weak_from_this();
        // The check starts afresh after the wait, because work that ran earlier may have begun
        // another transition. With nothing presented, or a screen at rest, the work runs at once.
        Panelry::Transitions::finishLater([weak, work = std::move(work)] {
            if (auto self = std::static_pointer_cast<PLRRootSplitViewController>(weak.lock()))
                self->whenSettled(work);
        });
        return;
    }
    work(*this);
}

bool PLRRootSplitViewController::presentsOwnSegueScreen() const {
    const auto &presented = presentedViewController();
    // Without the null test, an empty screen and an expired segueScreen_ would compare equal and
    // count as a screen of the root.
    return presented && presented == segueScreen_.lock();
}

// Has four outcomes: present at once, wait, leave the same notice alone, or dismiss and try again.
// With the login flow up, kNonParticipantSegue is parked until a dismissal, while
// kVersionOutdatedSegue takes the flow down first.
void PLRRootSplitViewController::showNotice(const std::string &segue, bool replacesLoginFlow) {
    if (!presentedViewController()) {
        performSegueWithIdentifier(segue, {});
        return;
    }
    // presentedSegueName_ can outlast its screen, as when the non-participant notice dismisses
    // itself, so the name counts only while presentsOwnSegueScreen() holds.
    bool flowOnScreen = presentsOwnSegueScreen() && presentedSegueName_ == kLoginFlowSegue;
    if (!presentsOwnSegueScreen() || (flowOnScreen && !replacesLoginFlow)) {
        afterOtherScreen([segue, replacesLoginFlow](PLRRootSplitViewController &self) {
            self.showNotice(segue, replacesLoginFlow);
        });
        return;
    }
    if (presentedSegueName_ == segue)
        return;
    std::weak_ptr<Panelry::ViewController> weak = weak_from_this();
    dismissViewControllerAnimated(true, [weak, segue] {
        if (auto self = std::static_pointer_cast<PLRRootSplitViewController>(weak.lock())) {
            self->presentedSegueName_.reset();
            // The retry goes through whenSettled and looks at the screen again, since something
            // else may have been presented since the dismissal. Normally nothing is, and the first
            // branch performs the segue.
            self->whenSettled([segue](PLRRootSplitViewController &root) { root.showNotice(segue, true); });
        }
    });
}

void PLRRootSplitViewController::showLoginFlow(uint64_t flags) {
    if (!presentedViewController()) {
        // The flags must be stored before the segue is performed, because prepareForSegue reads
        // them from the member during that call.
        pendingStartupUI_ = flags;
        performSegueWithIdentifier(kLoginFlowSegue, {});
        return;
    }
    if (!presentsOwnSegueScreen()) {
        // Flags of requests that wait together are merged: 2 followed by 4 leaves 6. The parked
        // work reads the member when it runs, so the first one presents the flow with 6 and a
        // second finds the flow on screen and returns.
        pendingStartupUI_ |= flags;
        afterOtherScreen(
            [](PLRRootSplitViewController &self) { self.showLoginFlow(self.pendingStartupUI_); });
        return;
    }
    // A flow already on screen keeps the flags it was given; the new ones are not passed on.
    if (presentedSegueName_ == kLoginFlowSegue)
        return;
    // A notice of the root is on screen here. It makes way for the flow, and the flags wait in the
    // member until its dismissal completes.
    pendingStartupUI_ = flags;
    std::weak_ptr<Panelry::ViewController> weak = weak_from_this();
    dismissViewControllerAnimated(true, [weak] {
        if (auto self = std::static_pointer_cast<PLRRootSplitViewController>(weak.lock())) {
            self->presentedSegueName_.reset();
            self->whenSettled(
                [](PLRRootSplitViewController &root) { root.showLoginFlow(root.pendingStartupUI_); });
        }
    });
}

void PLRRootSplitViewController::afterOtherScreen(Work work, bool blocking) {
    afterOtherScreen_.push_back({std::move(work), blocking});
}

// Runs on the dismissal notification. Each entry checks the screen again when its turn comes, so
// several can be released together: one presents, and the others may park themselves again.
void PLRRootSplitViewController::runWorkAfterDismissal() {
    // The list is emptied before anything is released, so work that parks itself again lands in a
    // fresh list and waits for the next dismissal.
    auto waiting = std::move(afterOtherScreen_);
    afterOtherScreen_.clear();
    for (auto &entry : waiting)
        if (entry.blocking)
            onMainWhenSettled(std::move(entry.work));
        else // the other screens wait behind the blocking ones asked for meanwhile
            onMainWhenSettled([work = std::move(entry.work)](PLRRootSplitViewController &self) {
                self.onMainWhenSettled(work);
            });
}

// If a screen is up, the whole call is parked and repeated after a dismissal, as often as needed.
// The entry is marked not blocking, so clearBlockingUI leaves it in place.
void PLRRootSplitViewController::presentWhenFree(Panelry::ViewControllerRef controller,
                                                 std::function<void()> completion) {
    onMainWhenSettled([controller, completion](PLRRootSplitViewController &self) {
        if (self.presentedViewController()) {
            self.afterOtherScreen(
                [controller, completion](PLRRootSplitViewController &root) {
                    root.presentWhenFree(controller, completion);
                },
                false);
            return;
        }
        self.presentViewController(controller, true, completion);
    });
}

void PLRRootSplitViewController::presentOnTop(Panelry::ViewControllerRef controller) {
    onMainWhenSettled([controller](PLRRootSplitViewController &self) {
        Panelry::ViewController *top = &self;
        // Follows the chain of presented screens to its end: with an editor on the root and an
        // alert on the editor, the new controller goes on the alert. A retry starts from the root
        // again, because the chain may have changed during the wait.
        while (top->presentedViewController()) {
            top = top->presentedViewController().get();
            if (top->isBeingPresented() || top->isBeingDismissed()) {
                // Something higher up is moving: try again once it has.
                std::weak_ptr<Panelry::ViewController> weak = self.weak_from_this();
                Panelry::Transitions::finishLater([weak, controller] {
                    if (auto root = std::static_pointer_cast<PLRRootSplitViewController>(weak.lock()))
                        root->presentOnTop(controller);
                });
                return;
            }
        }
        top->presentViewController(controller, true);
    });
}

// ---- Segues and unwinds ----

void PLRRootSplitViewController::performSegueWithIdentifier(const std::string &identifier, std::any sender) {
    Panelry::SplitViewController::performSegueWithIdentifier(identifier, std::move(sender));
    // Set after the base call, so while prepareForSegue runs the member still holds the earlier
    // name.
    presentedSegueName_ = identifier;
}

void PLRRootSplitViewController::prepareForSegue(Panelry::StoryboardSegue &segue, std::any sender) {
    Panelry::SplitViewController::prepareForSegue(segue, std::move(sender));
    if (segue.unwind)
        return;
    // An unwind segue returns before this line, so it cannot replace the record of the screen
    // being left. The reference is weak and does not keep a dismissed screen alive.
    segueScreen_ = segue.destination;
    if (segue.identifier != kLoginFlowSegue)
        return;
    if (auto *receiver = pendingUIReceiver(segue.destination))
        receiver->setPendingUI(pendingStartupUI_);
    // Cleared even when no receiver was found, so old flags do not leak into a later login flow.
    pendingStartupUI_ = 0;
}

void PLRRootSplitViewController::unwindLoginFlow(Panelry::StoryboardSegue &) { presentedSegueName_.reset(); }

// The notice is put off until the root appears again. displayNonParticipant then also waits for a
// transition still in flight, so the notice does not meet the departing login flow.
void PLRRootSplitViewController::unwindToNonParticipant(Panelry::StoryboardSegue &) {
    presentedSegueName_.reset();
    std::weak_ptr<Panelry::ViewController> weak = weak_from_this();
    performOnAppear_ = [weak] {
        if (auto self = std::static_pointer_cast<PLRRootSplitViewController>(weak.lock()))
            self->displayNonParticipant();
    };
}

void PLRRootSplitViewController::unwindToOutdatedVersion(Panelry::StoryboardSegue &) {
    presentedSegueName_.reset();
    std::weak_ptr<Panelry::ViewController> weak = weak_from_this();
    performOnAppear_ = [weak] {
        if (auto self = std::static_pointer_cast<PLRRootSplitViewController>(weak.lock()))
            self->presentVersionOutdatedUI();
    };
}

// ---- Lifecycle ----

void PLRRootSplitViewController::viewDidLoad() {
    Panelry::SplitViewController::viewDidLoad();
    auto data = PLRData::sharedInstance();
    std::weak_ptr<Panelry::ViewController> weak = weak_from_this();
    // Builds a handler from a member function, holding the root weakly so that the observer does
    // not keep it alive.
    auto call = [weak](void (PLRRootSplitViewController::*operation)()) {
        return [weak, operation](const platform::Notification &) {
            if (auto self = std::static_pointer_cast<PLRRootSplitViewController>(weak.lock()))
                (self.get()->*operation)();
        };
    };
    logOutObserver_ = data->notificationCenter().addObserver(
        PLRUserDidLogOut, nullptr, call(&PLRRootSplitViewController::displayLoginSplash),
        platform::Queue::main());
    // This releases the work parked in afterOtherScreen_; without it, requests made while another
    // screen was up would stay parked.
    dismissalObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        Panelry::kViewControllerDidDismissNotification, this, [weak](const platform::Notification &) {
            if (auto self = std::static_pointer_cast<PLRRootSplitViewController>(weak.lock()))
                self->runWorkAfterDismissal();
        });
    noProjectsObserver_ = data->notificationCenter().addObserver(
        PLRUserNoProjects, nullptr, call(&PLRRootSplitViewController::displayNonParticipant),
        platform::Queue::main());
}

void PLRRootSplitViewController::viewWillAppear(bool animated) {
    Panelry::SplitViewController::viewWillAppear(animated);
    if (performOnAppear_) {
        // The block is taken out and the member cleared before the call, so it runs once and a new
        // block set during the call is kept.
        auto block = std::move(performOnAppear_);
        performOnAppear_ = nullptr;
        block();
    }
}

void PLRRootSplitViewController::resetViewControllers() {
    if (viewControllers().empty())
        return;
    Panelry::ViewControllerRef first = viewControllers().front();
    if (auto *nav = dynamic_cast<Panelry::NavigationController *>(first.get()))
        nav->popToRootViewControllerAnimated(false);
    // The placeholder replaces the detail pane only when there are two panes. With a single pane,
    // popping its stack is the whole reset.
    if (viewControllers().size() == 2 && storyboard())
        setViewControllers({first, storyboard()->instantiateViewControllerWithIdentifier(kEmptyStackScene)});
}
