// PLRRootSplitViewController: the window's root, a split view with the project and mailbox lists in
// the primary stack and the detail pane (or the empty placeholder stack) in the secondary. It alone
// presents what blocks the application: the login flow and the three notices.
//
// Invariants:
// - Every blocking-screen request hops to the main queue and waits for a presentation or dismissal
//   in flight to end before it looks at what is on screen, so no presentation is ever refused.
// - A notice replaces another screen the root presented through its segues (dismiss, then
//   present); asking again for the notice on screen leaves it. The login flow on screen stays.
// - Clearing dismisses only a screen the root presented through its segues.
// - Any other screen (the editor, an alert) is left alone: the blocking screen asked for follows
//   its dismissal, with the start-up flags kept in pendingStartupUI until then.
// - Ordinary screens (the editor, alerts) go through presentWhenFree / presentOnTop, which wait the
//   same way, so they never collide with a blocking screen coming or going.
#pragma once

#include <Panelry/containers.h>

#include <foundation/notification_center.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class PLRRootSplitViewController : public Panelry::SplitViewController {
public:
    static constexpr const char *kLoginFlowSegue = "PLRLoginFlowModalPresentation";
    static constexpr const char *kNonParticipantSegue = "PLRNonParticipantPresentation";
    static constexpr const char *kConnectivityErrorSegue = "PLRConnectivityErrorPresentation";
    static constexpr const char *kVersionOutdatedSegue = "PLRVersionOutdatedPresentation";
    static constexpr const char *kUnwindLoginFlow = "PLRUnwindLoginFlow";
    static constexpr const char *kUnwindToNonParticipant = "PLRUnwindToNonParticipant";
    static constexpr const char *kUnwindToOutdatedVersion = "PLRUnwindToOutdatedVersion";
    static constexpr const char *kEmptyStackScene = "PLREmptyStack";

    PLRRootSplitViewController();
    std::string className() const override { return "PLRRootSplitViewController"; }

    uint64_t pendingStartupUI() const { return pendingStartupUI_; }
    void setPendingStartupUI(uint64_t flags) { pendingStartupUI_ = flags; }
    const std::optional<std::string> &presentedSegueName() const { return presentedSegueName_; }
    const std::function<void()> &performOnAppear() const { return performOnAppear_; }
    void setPerformOnAppear(std::function<void()> block) { performOnAppear_ = std::move(block); }

    // Callable from any thread; the work runs later on the main queue.
    void clearBlockingUI();
    void displayLoginSplash();
    void displayNonParticipant();
    void presentConnectionErrorUI();
    void presentVersionOutdatedUI();
    void presentStartupUI(uint64_t flags);

    void performSegueWithIdentifier(const std::string &identifier, std::any sender) override;
    void prepareForSegue(Panelry::StoryboardSegue &segue, std::any sender) override;

    void unwindLoginFlow(Panelry::StoryboardSegue &segue);
    void unwindToNonParticipant(Panelry::StoryboardSegue &segue);
    void unwindToOutdatedVersion(Panelry::StoryboardSegue &segue);

    // Both panes back to their starting screens.
    void resetViewControllers();

    // Presents from the root once nothing is presented (after whatever is on screen has gone).
    void presentWhenFree(Panelry::ViewControllerRef controller, std::function<void()> completion = {});
    // Presents on top of whatever is on screen, once no transition is in flight (alerts).
    void presentOnTop(Panelry::ViewControllerRef controller);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    using Work = std::function<void(PLRRootSplitViewController &)>;
    // Runs `work` on a later main-queue turn, once no presentation or dismissal is in flight.
    void onMainWhenSettled(Work work);
    void whenSettled(Work work);
    // The screen the root presented through one of its segues, when that is what is on screen.
    bool presentsOwnSegueScreen() const;
    void showNotice(const std::string &segue, bool replacesLoginFlow);
    void showLoginFlow(uint64_t flags);
    // Keeps `work` until the screen on top (not one of the root's) has gone; blocking work is
    // dropped when the blocking screens are cleared.
    void afterOtherScreen(Work work, bool blocking = true);
    void runWorkAfterDismissal();
    struct Waiting {
        Work work;
        bool blocking;
    };

    uint64_t pendingStartupUI_ = 0;
    std::optional<std::string> presentedSegueName_;
    std::function<void()> performOnAppear_;
    std::weak_ptr<Panelry::ViewController> segueScreen_;
    std::vector<Waiting> afterOtherScreen_;
    platform::ObserverToken dismissalObserver_;
    platform::ObserverToken logOutObserver_;
    platform::ObserverToken noProjectsObserver_;
};
