// Presentation, dismissal, segues, unwinds, lifecycle order, split views, popovers and alerts.
#include "panelry_fixture.h"

#include <Panelry/alert.h>
#include <Panelry/containers.h>
#include <Panelry/event_log.h>

#include <foundation/error.h>

#include <gtest/gtest.h>

using namespace Panelry;
using panelry_test::PanelryTest;

namespace {

// Records its lifecycle calls as "<name>.<call>".
class Recording : public ViewController {
public:
    // The log is held by reference and must outlive the recorder. Recorders that share one log put
    // their calls into a single order, which is what the tests compare.
    Recording(std::string name, std::vector<std::string> &log) : name_(std::move(name)), log_(log) {}
    // Lets a test tell by name which recorder ended up on screen.
    std::string className() const override { return name_; }
    void viewDidLoad() override { log_.push_back(name_ + ".load"); }
    void viewWillAppear(bool) override { log_.push_back(name_ + ".willAppear"); }
    void viewDidAppear(bool) override { log_.push_back(name_ + ".didAppear"); }
    void viewWillDisappear(bool) override { log_.push_back(name_ + ".willDisappear"); }
    void viewDidDisappear(bool) override { log_.push_back(name_ + ".didDisappear"); }
    // An unwind gets a suffix after the identifier, so a segue called "Unwind" reads
    // "SignIn.prepare Unwind unwind".
    void prepareForSegue(StoryboardSegue &segue, std::any) override {
        log_.push_back(name_ + ".prepare " + segue.identifier + (segue.unwind ? " unwind" : ""));
    }

private:
    std::string name_;
    std::vector<std::string> &log_;
};

} // namespace

TEST_F(PanelryTest, PresentationLifecycleRunsInOrderAndEndsWhenPumped) {
    std::vector<std::string> log;
    auto root = std::make_shared<Recording>("Root", log);
    show(root);
    // Drops the entries of Root's own appearance, so the comparison starts at the presentation.
    log.clear();
    auto modal = std::make_shared<Recording>("Modal", log);
    bool completed = false;
    root->presentViewController(modal, true, [&] { completed = true; });
    // Loading and both "will" calls happen inside the present call itself; the "did" calls and the
    // completion wait for the pump.
    EXPECT_EQ(log, (std::vector<std::string>{"Modal.load", "Modal.willAppear", "Root.willDisappear"}));
    EXPECT_FALSE(completed);
    driver.pump();
    EXPECT_TRUE(completed);
    EXPECT_EQ(log.back(), "Root.didDisappear");
    EXPECT_TRUE(modal->isVisible());

    log.clear();
    // The modal has presented nothing itself, so the call ends its own presentation and brings
    // Root back.
    modal->dismissViewControllerAnimated(true);
    driver.pump();
    EXPECT_EQ(log, (std::vector<std::string>{"Modal.willDisappear", "Root.willAppear", "Modal.didDisappear",
                                             "Root.didAppear"}));
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(PanelryTest, OverlappingPresentationsAreRefusedAndLogged) {
    struct Case {
        const char *name;
        std::function<void(ViewController &root)> before; // leaves root presenting or dismissing
        const char *refusal;
    };
    // The first case needs no extra step, as the loop has already presented a controller. The
    // second starts an animated dismissal and doesn't pump, so it is still running when the next
    // presentation is asked for.
    const std::vector<Case> cases = {
        {"second present", [](ViewController &) {}, "which is already presenting"},
        {"during dismissal", [](ViewController &root) { root.dismissViewControllerAnimated(true); },
         "in progress"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with an empty event log; otherwise the refusal of the first case would
        // count in the second.
        Driver::resetAll();
        auto root = std::make_shared<ViewController>();
        show(root);
        // This presentation is pumped to its end, so the refusal comes from what is on screen or
        // being dismissed, not from an unfinished first present.
        root->presentViewController(std::make_shared<ViewController>(), false);
        driver.pump();
        c.before(*root);
        bool completed = false;
        root->presentViewController(std::make_shared<ViewController>(), true, [&] { completed = true; });
        driver.pump();
        // A refused presentation drops its completion: it isn't called even after a pump, so a
        // caller can't wait on it.
        EXPECT_FALSE(completed);
        auto refused = events::entriesOf("presentation refused");
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_NE(refused[0].find(c.refusal), std::string::npos) << refused[0];
    }
}

TEST_F(PanelryTest, DismissingWithNothingPresentedCompletesOnTheNextTurn) {
    auto root = std::make_shared<ViewController>();
    show(root);
    bool completed = false;
    root->dismissViewControllerAnimated(true, [&] { completed = true; });
    // The completion doesn't run inside the call even though there is nothing to dismiss, so
    // callers see the same order as after a real dismissal.
    EXPECT_FALSE(completed);
    driver.pump();
    EXPECT_TRUE(completed);
}

TEST_F(PanelryTest, HeldTransitionsStayInFlightUntilReleased) {
    auto root = std::make_shared<ViewController>();
    show(root);
    // The hold is set before presenting, so the pump that would normally end the transition leaves
    // it in flight.
    Transitions::setHold(true);
    auto modal = std::make_shared<ViewController>();
    root->presentViewController(modal, true);
    driver.pump();
    EXPECT_EQ(Transitions::inFlight(), 1u);
    EXPECT_TRUE(modal->isBeingPresented());
    // Once the hold is lifted, the next pump carries the waiting transition to its end.
    Transitions::setHold(false);
    driver.pump();
    EXPECT_EQ(Transitions::inFlight(), 0u);
    EXPECT_TRUE(modal->isVisible());
}

TEST_F(PanelryTest, SeguesPrepareThenShowAndAreLogged) {
    std::vector<std::string> log;
    auto root = std::make_shared<Recording>("Root", log);
    // Root sits in a navigation controller because the push segue needs a stack to push onto.
    auto nav = NavigationController::make(root);
    root->addSegue("Modal", SegueKind::Modal, [&] { return std::make_shared<Recording>("Notice", log); });
    root->addSegue("Push", SegueKind::Push, [&] { return std::make_shared<Recording>("Detail", log); });
    show(nav);
    log.clear();
    root->performSegueWithIdentifier("Push", {});
    root->performSegueWithIdentifier("Modal", {});
    driver.pump();
    // The source prepares before the destination logs its load, so it can still configure the new
    // controller ahead of that.
    EXPECT_EQ(log.front(), "Root.prepare Push");
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    // The segue was performed on Root, yet the enclosing navigation controller is the one that
    // presents.
    EXPECT_EQ(nav->presentedViewController()->className(), "Notice");
    EXPECT_EQ(events::entriesOf("segue"), (std::vector<std::string>{"Push", "Modal"}));
    try {
        root->performSegueWithIdentifier("Missing", {});
        FAIL() << "an unknown segue must raise";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.kind(), platform::kInvalidArgumentException);
    }
}

TEST_F(PanelryTest, UnwindReachesTheNearestAncestorWithTheActionAndDismisses) {
    std::vector<std::string> log;
    auto root = std::make_shared<Recording>("Root", log);
    int rootUnwinds = 0;
    // Only Root has the action. The search starts at SignIn, passes the navigation controller
    // around it and goes on to Root, which presented that flow.
    root->addUnwindAction("Unwind", [&](StoryboardSegue &) { ++rootUnwinds; });
    show(root);
    auto signIn = std::make_shared<Recording>("SignIn", log);
    auto flow = NavigationController::make(signIn);
    root->presentViewController(flow, true);
    driver.pump();
    log.clear();

    EXPECT_TRUE(signIn->performUnwindSegue("Unwind", {}));
    driver.pump();
    EXPECT_EQ(rootUnwinds, 1);
    EXPECT_EQ(log.front(), "SignIn.prepare Unwind unwind");
    // The unwind also dismisses the whole flow between the source and the controller that handled
    // it.
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // Without a matching action the call returns false and logs a refusal, unlike an unknown
    // segue, which raises.
    EXPECT_FALSE(signIn->performUnwindSegue("Nowhere", {}));
    EXPECT_EQ(events::entriesOf("unwind refused").size(), 1u);
}

namespace {
// Counts the delegate calls and leaves the choices to the split view by returning nullptr. With
// dropSecondary set, the collapse is reported as handled, and the secondary is then not merged
// into the primary.
struct SplitRules : SplitViewControllerDelegate {
    bool dropSecondary = false;
    int collapses = 0, expands = 0, separations = 0;
    bool collapseSecondaryViewController(SplitViewController &, ViewController &, ViewController &) override {
        ++collapses;
        return dropSecondary;
    }
    ViewControllerRef primaryViewControllerForExpanding(SplitViewController &) override {
        ++expands;
        return nullptr;
    }
    ViewControllerRef separateSecondaryViewController(SplitViewController &, ViewController &) override {
        ++separations;
        return nullptr;
    }
};
} // namespace

TEST_F(PanelryTest, SplitViewCollapsesAndExpandsThroughItsDelegate) {
    for (bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "delegate drops the secondary" : "platform merges the secondary");
        Driver::resetAll();
        auto split = SplitViewController::make();
        auto rules = std::make_shared<SplitRules>();
        rules->dropSecondary = drop;
        split->setDelegate(rules);
        auto list = std::make_shared<ViewController>();
        list->setTitle("Projects");
        auto detail = std::make_shared<ViewController>();
        detail->setTitle("Detail");
        auto primary = NavigationController::make(list);
        split->setViewControllers({primary, NavigationController::make(detail)});
        // Set before showing, so that the split view starts out expanded and the change to Phone
        // is its first collapse.
        Application::shared().screen().setIdiom(UserInterfaceIdiom::Pad);
        show(split);
        EXPECT_FALSE(split->isCollapsed());

        Application::shared().screen().setIdiom(UserInterfaceIdiom::Phone); // compact: collapses
        EXPECT_TRUE(split->isCollapsed());
        EXPECT_EQ(split->viewControllers().size(), 1u);
        // A merge moves the detail onto the primary's stack, giving list and detail; a dropped
        // secondary leaves the list alone.
        EXPECT_EQ(primary->viewControllers().size(), drop ? 1u : 2u);
        Application::shared().screen().setIdiom(UserInterfaceIdiom::Pad); // regular: expands
        // Each question is put exactly once per round trip, and the separation is asked for even
        // when the secondary was dropped.
        EXPECT_EQ(rules->collapses, 1);
        EXPECT_EQ(rules->expands, 1);
        EXPECT_EQ(rules->separations, 1);
        // After a merge the detail is split off again, so both sides hold one controller. After a
        // drop nothing is left to split off, and the primary stays the only side.
        EXPECT_EQ(split->viewControllers().size(), drop ? 1u : 2u);
        EXPECT_EQ(primary->viewControllers().size(), 1u);
    }
}

TEST_F(PanelryTest, ShowDetailPushesWhenCollapsedAndReplacesWhenExpanded) {
    auto split = SplitViewController::make();
    auto primary = NavigationController::make(std::make_shared<ViewController>());
    split->setViewControllers({primary, std::make_shared<ViewController>()});
    Application::shared().screen().setIdiom(UserInterfaceIdiom::Pad);
    show(split);
    auto first = std::make_shared<ViewController>();
    split->showDetailViewController(first, {});
    EXPECT_EQ(split->viewControllers().at(1), first);
    split->collapse();
    split->showDetailViewController(std::make_shared<ViewController>(), {});
    driver.pump();
    // The three are the primary's own root, the first detail merged in by the collapse, and the
    // one pushed by the second call.
    EXPECT_EQ(primary->viewControllers().size(), 3u);
}

TEST_F(PanelryTest, TheDisplayModeButtonHidesThePrimaryAndIsGoneWhileCollapsed) {
    auto split = SplitViewController::make();
    auto list = std::make_shared<ViewController>();
    list->setTitle("Projects");
    auto detail = std::make_shared<ViewController>();
    detail->setTitle("Detail");
    auto secondary = NavigationController::make(std::make_shared<ViewController>());
    split->setViewControllers({NavigationController::make(list), secondary});
    Application::shared().screen().setIdiom(UserInterfaceIdiom::Pad);
    show(split);
    // Pushing onto the secondary's root gives the detail a back button, which the left item must
    // share the bar with.
    secondary->pushViewController(detail, false);
    driver.pump();
    BarItemRef button = split->displayModeButtonItem();
    EXPECT_EQ(split->displayModeButtonItem(), button) << "one item per split view";
    detail->navigationItem().setLeftBarButtonItem(button);
    // Keeps the back button next to the custom left item; the dump below has to contain both.
    detail->navigationItem().setLeftItemsSupplementBackButton(true);
    EXPECT_NE(driver.dump().find("left [Display Mode]"), std::string::npos) << driver.dump();
    EXPECT_NE(driver.dump().find("back="), std::string::npos) << "the left item sits beside the back button";

    ASSERT_TRUE(driver.tap("Display Mode").ok());
    EXPECT_EQ(split->displayMode(), SplitDisplayMode::PrimaryHidden);
    // The primary is hidden but stays in the list of controllers, so a second tap can bring it
    // back.
    EXPECT_TRUE(split->viewControllers().at(0)->view()->isHidden());
    ASSERT_TRUE(driver.tap("Display Mode").ok());
    EXPECT_EQ(split->displayMode(), SplitDisplayMode::AllVisible);

    split->collapse();
    EXPECT_TRUE(button->isHidden());
    // A hidden bar item can't be tapped through the driver, so the tap reports failure instead of
    // changing the mode.
    EXPECT_FALSE(driver.tap("Display Mode").ok());
    split->expand();
    EXPECT_FALSE(button->isHidden());
}

TEST_F(PanelryTest, PopoversPointAtTheirAnchorOnATabletAndCoverOnAPhone) {
    struct Case {
        const char *name;
        UserInterfaceIdiom idiom;
        bool anchored;
        ModalPresentationStyle shown;
        bool errorLogged;
    };
    const std::vector<Case> cases = {
        {"tablet with anchor", UserInterfaceIdiom::Pad, true, ModalPresentationStyle::Popover, false},
        {"tablet without anchor", UserInterfaceIdiom::Pad, false, ModalPresentationStyle::Popover, true},
        {"phone", UserInterfaceIdiom::Phone, true, ModalPresentationStyle::OverFullScreen, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Driver::resetAll();
        // The idiom is set after the reset and before presenting, since it decides between a
        // popover and a covering sheet.
        Application::shared().screen().setIdiom(c.idiom);
        auto root = std::make_shared<ViewController>();
        show(root);
        auto source = View::make(Rect::make(100, 200, 40, 40));
        root->view()->addSubview(source);
        auto sheet = AlertController::make("Share", "", AlertStyle::ActionSheet);
        sheet->addAction(AlertAction::make("Cancel", AlertActionStyle::Cancel));
        if (c.anchored)
            sheet->popoverPresentationController().sourceView = source;
        root->presentViewController(sheet, true);
        driver.pump();
        EXPECT_EQ(sheet->shownPresentationStyle(), c.shown);
        // A missing anchor on a tablet is logged, but the sheet is still shown as a popover.
        EXPECT_EQ(events::entriesOf("presentation error").size(), c.errorLogged ? 1u : 0u);
        if (c.idiom == UserInterfaceIdiom::Pad) {
            // Without an anchor the popover points at an empty rectangle at 384, 512, the middle
            // of a 768 by 1024 area.
            Rect expected = c.anchored ? Rect::make(100, 200, 40, 40) : Rect::make(384, 512, 0, 0);
            EXPECT_EQ(sheet->shownAnchorRect(), expected);
        }
    }
}

TEST_F(PanelryTest, AlertActionsRunTheirHandlerAfterTheDismissal) {
    auto root = std::make_shared<ViewController>();
    show(root);
    std::vector<std::string> chosen;
    auto alert = AlertController::make("Error", "Try again", AlertStyle::Alert);
    // Each handler takes root by value but chosen by reference, so chosen has to live until the
    // tap below has run.
    for (auto [title, style] :
         {std::pair{"OK", AlertActionStyle::Default}, std::pair{"Cancel", AlertActionStyle::Cancel}})
        alert->addAction(AlertAction::make(title, style, [&, root](AlertAction &a) {
            // Checked inside the handler, as only there can it be seen that the alert was gone
            // before the handler began.
            EXPECT_EQ(root->presentedViewController(), nullptr);
            chosen.push_back(a.title());
        }));
    root->presentViewController(alert, true);
    driver.pump();
    EXPECT_FALSE(driver.tap("Missing").ok());
    ASSERT_TRUE(driver.tap("Cancel").ok());
    // No pump follows the tap, so the tap must have carried both the dismissal and the handler
    // through.
    EXPECT_EQ(chosen, std::vector<std::string>{"Cancel"});
    // An alert takes one cancel action at most; a second one raises.
    EXPECT_THROW(alert->addAction(AlertAction::make("Again", AlertActionStyle::Cancel)), platform::Exception);
}

namespace {
// Logs a change of alpha, not each call: the new value is compared with the current one before the
// base class stores it. The log pointer starts null and must be set before the first change.
class VisibilityAlert : public AlertView {
public:
    using AlertView::AlertView;
    std::vector<std::string> *log = nullptr;
    void setAlpha(double a) override {
        if (a != alpha())
            log->push_back(a == 0 ? "invisible" : "visible");
        AlertView::setAlpha(a);
    }
};
// The alert writes its visibility into this same log, so button callbacks and alpha changes can be
// compared as one sequence.
struct AlertLog : AlertViewDelegate {
    std::vector<std::string> log;
    void clickedButtonAtIndex(AlertView &, int i) override { log.push_back("clicked " + std::to_string(i)); }
    void willDismissWithButtonIndex(AlertView &, int i) override {
        log.push_back("willDismiss " + std::to_string(i));
    }
    void didDismissWithButtonIndex(AlertView &, int i) override {
        log.push_back("didDismiss " + std::to_string(i));
    }
};
} // namespace

TEST_F(PanelryTest, OlderAlertViewIndexesButtonsAndReportsAlphaChanges) {
    auto delegate = std::make_shared<AlertLog>();
    auto alert =
        std::make_shared<VisibilityAlert>("Sign In", "", delegate, "Cancel", std::vector<std::string>{"OK"});
    // Points into the delegate, which the test keeps alive for as long as the alert.
    alert->log = &delegate->log;
    alert->setAlertViewStyle(AlertViewStyle::LoginAndPasswordInput);
    // The cancel title takes index 0 and "OK" index 1, so a button added later gets 2.
    EXPECT_EQ(alert->addButtonWithTitle("Reset"), 2);
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    // This style has two fields, the second one secure; index 2 is past the end and raises.
    EXPECT_TRUE(alert->textFieldAtIndex(1)->isSecureTextEntry());
    EXPECT_THROW(alert->textFieldAtIndex(2), platform::Exception);
    alert->show();
    // Showing the alert and this call together log just one "visible", because setting an equal
    // alpha adds nothing.
    alert->setAlpha(1);
    ASSERT_TRUE(driver.tap("OK").ok());
    // The alert turns invisible between the "will" and "did" callbacks, so a delegate still finds
    // it visible in willDismiss.
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"visible", "clicked 1", "willDismiss 1", "invisible",
                                                       "didDismiss 1"}));
    EXPECT_TRUE(AlertView::visibleAlertViews().empty());
}
