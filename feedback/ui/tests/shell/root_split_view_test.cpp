// The root split view: which blocking screen ends up on screen for each request, the unwinds, the
// log-out rule, the notices and resetting the panes.
#include "shell_fixture.h"

#include "common/PLRVDetailViewController.h"
#include "root/PLRSimpleTextNoticeController.h"
#include "root/PLRVNonParticipantViewController.h"

#include <Panelry/alert.h>

#include <algorithm>

namespace {

using plr_shell_test::RecordingLoginFlow;

class RootSplitViewTest : public plr_shell_test::ShellFixture {
protected:
    // Counts exact matches in the event log. SetUp() clears that log before the root is shown, so
    // the count covers the whole test unless the test clears the log itself.
    size_t seguesTo(const char *segue) const {
        auto all = segues();
        return static_cast<size_t>(std::count(all.begin(), all.end(), segue));
    }
    // Waits for the right segue's screen with no transition left running. A failed ASSERT returns
    // from this helper only, so the calling test still runs on after the failure is recorded.
    void waitSettledOn(const char *segue) {
        ASSERT_TRUE(waitUntil([&] { return settled() && presentsSegueScreen(segue); })) << driver.dump();
    }
    // Checks settled() as well as the missing screen, so that the next step does not start during
    // a transition.
    void waitNothingPresented() {
        ASSERT_TRUE(waitUntil([&] { return settled() && !root->presentedViewController(); }))
            << driver.dump();
    }
};

TEST_F(RootSplitViewTest, StartupFlagsPresentTheLoginFlowOnlyForLegalOrSignIn) {
    struct Case {
        uint64_t flags;
        bool presents;
    };
    // The flow appears when bit 2 or bit 4 is set: 6 has both, while 0, 1 and 8 have neither and
    // must leave the root bare.
    for (Case c :
         {Case{0, false}, Case{1, false}, Case{8, false}, Case{2, true}, Case{4, true}, Case{6, true}}) {
        SCOPED_TRACE(c.flags);
        root->presentStartupUI(c.flags);
        // settled() already holds before a presentation starts, so queued work gets a turn first.
        // Without it the cases that expect no flow could pass too early.
        driver.pump();
        ASSERT_TRUE(waitUntil([&] { return settled(); }));
        auto flow = presented<RecordingLoginFlow>();
        EXPECT_EQ(static_cast<bool>(flow), c.presents);
        if (!flow)
            continue;
        // The flow receives the flags unchanged, and handing them over empties the root's own
        // pending value, so they are not shown a second time.
        EXPECT_EQ(flow->pendingUI, c.flags);
        EXPECT_EQ(root->pendingStartupUI(), 0u);
        // Takes the flow down again so that the next case starts from a root that presents
        // nothing.
        flow->performUnwindSegue(PLRRootSplitViewController::kUnwindLoginFlow, {});
        waitNothingPresented();
        EXPECT_FALSE(root->presentedSegueName());
    }
}

TEST_F(RootSplitViewTest, ASecondConnectionErrorKeepsOneNotice) {
    root->presentConnectionErrorUI();
    // The second request comes before the first has been waited for; the third, below, comes when
    // the notice is fully up. Both moments must leave a single segue in the log.
    root->presentConnectionErrorUI();
    waitSettledOn(PLRRootSplitViewController::kConnectivityErrorSegue);
    root->presentConnectionErrorUI();
    driver.pump();
    waitSettledOn(PLRRootSplitViewController::kConnectivityErrorSegue);
    EXPECT_EQ(seguesTo(PLRRootSplitViewController::kConnectivityErrorSegue), 1u);
    EXPECT_TRUE(driver.find(Panelry::Query::text("CONNECTION_ERROR_TITLE")));
}

TEST_F(RootSplitViewTest, OutdatedReplacesTheConnectionNoticeAfterItsHeldDismissal) {
    root->presentConnectionErrorUI();
    waitSettledOn(PLRRootSplitViewController::kConnectivityErrorSegue);
    auto connectionNotice = root->presentedViewController();

    // Holding transitions freezes the old notice halfway through its dismissal, which makes the
    // state in between observable.
    Panelry::Transitions::setHold(true);
    root->presentVersionOutdatedUI();
    ASSERT_TRUE(waitUntil([&] { return connectionNotice->isBeingDismissed(); }));
    driver.pump();
    // While the old notice is still leaving, the new segue must not have been performed: the root
    // still counts the old one as presented.
    EXPECT_EQ(seguesTo(PLRRootSplitViewController::kVersionOutdatedSegue), 0u);
    EXPECT_EQ(root->presentedViewController(), connectionNotice);
    Panelry::Transitions::setHold(false);

    waitSettledOn(PLRRootSplitViewController::kVersionOutdatedSegue);
    // The presented controller must be a different object, which shows a real replacement and not
    // the old notice kept under a new segue name.
    EXPECT_NE(root->presentedViewController(), connectionNotice);
    EXPECT_EQ(seguesTo(PLRRootSplitViewController::kVersionOutdatedSegue), 1u);
}

TEST_F(RootSplitViewTest, ClearingDismissesTheBlockingScreenOnly) {
    root->presentVersionOutdatedUI();
    waitSettledOn(PLRRootSplitViewController::kVersionOutdatedSegue);
    root->clearBlockingUI();
    waitNothingPresented();
    EXPECT_FALSE(root->presentedSegueName());

    // An editor is no blocking screen: it stays with its work.
    auto editor = std::make_shared<Panelry::ViewController>();
    root->presentWhenFree(editor);
    ASSERT_TRUE(waitUntil([&] { return settled() && root->presentedViewController() == editor; }));
    root->clearBlockingUI();
    // Gives a wrongly started dismissal the chance to show itself before the editor is checked.
    driver.pump();
    EXPECT_EQ(root->presentedViewController(), editor);
}

TEST_F(RootSplitViewTest, UnwindingToANoticeShowsItOnceTheFlowHasGone) {
    struct Case {
        const char *unwind;
        const char *notice;
    };
    for (Case c : {Case{PLRRootSplitViewController::kUnwindToNonParticipant,
                        PLRRootSplitViewController::kNonParticipantSegue},
                   Case{PLRRootSplitViewController::kUnwindToOutdatedVersion,
                        PLRRootSplitViewController::kVersionOutdatedSegue}}) {
        SCOPED_TRACE(c.unwind);
        // Each pass counts its own segues; entries left from the previous case would blur the
        // counts of 0 and 1 below.
        Panelry::events::clear();
        root->presentStartupUI(4);
        waitSettledOn(PLRRootSplitViewController::kLoginFlowSegue);
        auto flow = root->presentedViewController();
        // Set before the unwind, so that the flow stays in mid-dismissal while the checks below
        // run.
        Panelry::Transitions::setHold(true);
        ASSERT_TRUE(flow->performUnwindSegue(c.unwind, {}));
        // The root's appearance ran the block; the notice waits for the flow to be gone.
        EXPECT_FALSE(root->performOnAppear());
        driver.pump();
        // Even after a pump the notice is held back, because the flow is still being dismissed.
        EXPECT_EQ(seguesTo(c.notice), 0u);
        EXPECT_TRUE(flow->isBeingDismissed());
        Panelry::Transitions::setHold(false);
        waitSettledOn(c.notice);
        // The notice is up and the flow no longer has a presenter, so the two were not stacked on
        // each other.
        EXPECT_EQ(flow->presentingViewController(), nullptr);

        // The block ran once: the root appearing again shows nothing more.
        root->clearBlockingUI();
        // Removing the notice uncovers the root again. A block that was kept would show the notice
        // a second time and raise the count to 2.
        waitNothingPresented();
        EXPECT_EQ(seguesTo(c.notice), 1u);
    }
}

TEST_F(RootSplitViewTest, SigningOutFromTheNonParticipantNoticeEndsWithTheFlow) {
    signIn();
    root->displayNonParticipant();
    waitSettledOn(PLRRootSplitViewController::kNonParticipantSegue);
    ASSERT_TRUE(driver.find(Panelry::Query::text("NOT_A_PARTICIPANT_TITLE")));
    ASSERT_TRUE(driver.tap("SIGNOUT").ok());
    waitSettledOn(PLRRootSplitViewController::kLoginFlowSegue);
    // Signing out asks for flag 4 alone, the same value that a plain log-out hands to the flow in
    // the tests below.
    EXPECT_EQ(presented<RecordingLoginFlow>()->pendingUI, 4u);
    EXPECT_EQ(data->loginManager()->loginState(), PLRLoginStateNotLoggedIn);
}

TEST_F(RootSplitViewTest, ANoticeOpensTheProgrammePortal) {
    root->displayNonParticipant();
    waitSettledOn(PLRRootSplitViewController::kNonParticipantSegue);
    ASSERT_TRUE(driver.tap("VISIT_FEEDBACK_PORTAL").ok());
    auto url = PLRSharedConstants::seedPortalURL();
    ASSERT_TRUE(url);
    // Compares the whole list of opened URLs, so one tap must open the portal once and nothing
    // else.
    EXPECT_EQ(Panelry::Application::shared().openedURLs(), std::vector<std::string>{url->absoluteString()});
}

TEST_F(RootSplitViewTest, LogOutWithASheetBeingDismissedWaitsForIt) {
    signIn();
    auto sheet = std::make_shared<Panelry::ViewController>();
    root->presentWhenFree(sheet);
    ASSERT_TRUE(waitUntil([&] { return settled() && root->presentedViewController() == sheet; }));
    // As the settings sheet signs out: log out, then dismiss itself.
    data->loginManager()->logOut();
    // The order matters: the log-out is requested while the sheet is still up, and the sheet
    // starts to leave straight afterwards. The root has to wait for that dismissal before it can
    // present the flow.
    sheet->dismissViewControllerAnimated(true);
    waitSettledOn(PLRRootSplitViewController::kLoginFlowSegue);
    EXPECT_EQ(presented<RecordingLoginFlow>()->pendingUI, 4u);
}

TEST_F(RootSplitViewTest, LogOutWithTheEditorUpShowsTheFlowAfterTheEditorCloses) {
    signIn();
    auto editor = std::make_shared<Panelry::ViewController>();
    root->presentWhenFree(editor);
    ASSERT_TRUE(waitUntil([&] { return settled() && root->presentedViewController() == editor; }));
    data->loginManager()->logOut();
    // With the editor up the root only stores the request: 4 stays pending until the screen is
    // free.
    ASSERT_TRUE(waitUntil([&] { return root->pendingStartupUI() == 4; }));
    driver.pump();
    EXPECT_EQ(root->presentedViewController(), editor);
    // The log-out must neither close the editor nor attempt the segue over it.
    EXPECT_EQ(seguesTo(PLRRootSplitViewController::kLoginFlowSegue), 0u);

    // Closing the editor is what releases the stored request; the flow then receives the 4 and the
    // pending value returns to 0.
    editor->dismissViewControllerAnimated(true);
    waitSettledOn(PLRRootSplitViewController::kLoginFlowSegue);
    EXPECT_EQ(presented<RecordingLoginFlow>()->pendingUI, 4u);
    EXPECT_EQ(root->pendingStartupUI(), 0u);
}

TEST_F(RootSplitViewTest, AnExistingFlowStaysOnLogOutAndStartup) {
    root->presentStartupUI(6);
    waitSettledOn(PLRRootSplitViewController::kLoginFlowSegue);
    auto flow = root->presentedViewController();
    // Both requests arrive with a flow already up. Neither may replace it or add a second, so the
    // same object stays and the count remains 1.
    root->displayLoginSplash();
    root->presentStartupUI(4);
    driver.pump();
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(root->presentedViewController(), flow);
    EXPECT_EQ(seguesTo(PLRRootSplitViewController::kLoginFlowSegue), 1u);
}

TEST_F(RootSplitViewTest, LogOutReplacesANotice) {
    root->presentConnectionErrorUI();
    waitSettledOn(PLRRootSplitViewController::kConnectivityErrorSegue);
    // Unlike an editor, a notice does not hold the log-out back: nobody closes it here, yet the
    // flow takes its place.
    root->displayLoginSplash();
    waitSettledOn(PLRRootSplitViewController::kLoginFlowSegue);
    EXPECT_EQ(presented<RecordingLoginFlow>()->pendingUI, 4u);
}

TEST_F(RootSplitViewTest, NoticesFollowTheEditorAndAnAlertWaitsForNothing) {
    auto editor = std::make_shared<Panelry::ViewController>();
    root->presentWhenFree(editor);
    ASSERT_TRUE(waitUntil([&] { return settled() && root->presentedViewController() == editor; }));
    // This request has to wait, since the editor occupies the root. The alert that follows must
    // neither wait with it nor set it free.
    root->presentConnectionErrorUI();
    // An alert goes on top of what is on screen.
    auto alert = Panelry::AlertController::make("T", "M", Panelry::AlertStyle::Alert);
    alert->addAction(Panelry::AlertAction::make("OK", Panelry::AlertActionStyle::Cancel));
    root->presentOnTop(alert);
    // The alert is presented by the editor and not by the root, so the root's presented controller
    // stays the editor throughout.
    ASSERT_TRUE(waitUntil([&] { return settled() && editor->presentedViewController() == alert; }));
    EXPECT_EQ(seguesTo(PLRRootSplitViewController::kConnectivityErrorSegue), 0u);
    ASSERT_TRUE(driver.tapAlertAction("OK").ok());
    // With the alert gone, the editor's dismissal finally lets the waiting notice through.
    editor->dismissViewControllerAnimated(true);
    waitSettledOn(PLRRootSplitViewController::kConnectivityErrorSegue);
}

TEST_F(RootSplitViewTest, ResetViewControllersExpandedAndCollapsed) {
    auto primary = std::dynamic_pointer_cast<Panelry::NavigationController>(root->viewControllers().front());
    ASSERT_TRUE(primary);
    // Kept so that the checks after each reset can compare identity: the list must be the same
    // object, not a new one of the same class.
    auto listRoot = primary->viewControllers().front();
    EXPECT_EQ(listRoot->className(), "PLRProjectListViewController");

    // Expanded: both panes go back, the secondary becomes a new empty stack. (The phone's
    // compact width collapsed the root when it was shown.)
    ASSERT_TRUE(root->isCollapsed());
    root->expand();
    // Puts an extra screen on the list's stack, so that the reset has something to pop.
    primary->pushViewController(std::make_shared<Panelry::ViewController>(), false);
    // The second pane gets a plain controller, which makes the empty one found after the reset the
    // work of resetViewControllers().
    root->setViewControllers(
        {primary, Panelry::NavigationController::make(std::make_shared<Panelry::ViewController>())});
    root->resetViewControllers();
    ASSERT_EQ(root->viewControllers().size(), 2u);
    EXPECT_EQ(primary->viewControllers(), std::vector<Panelry::ViewControllerRef>{listRoot});
    auto secondary = std::dynamic_pointer_cast<Panelry::NavigationController>(root->viewControllers()[1]);
    ASSERT_TRUE(secondary);
    EXPECT_TRUE(std::dynamic_pointer_cast<PLREmptyViewController>(secondary->viewControllers().front()));

    // Collapsed: one pane, the project list at the root of its stack.
    root->collapse();
    primary->pushViewController(std::make_shared<Panelry::ViewController>(), false);
    // When collapsed, the reset pops the primary stack as before but must not bring back a second
    // pane.
    root->resetViewControllers();
    ASSERT_EQ(root->viewControllers().size(), 1u);
    EXPECT_EQ(root->viewControllers().front(), primary);
    EXPECT_EQ(primary->viewControllers(), std::vector<Panelry::ViewControllerRef>{listRoot});
}

TEST_F(RootSplitViewTest, NoticeLabelsWrapAtTheirLaidOutWidth) {
    auto notice = std::dynamic_pointer_cast<PLRSimpleTextNoticeController>(
        storyboard->instantiateViewControllerWithIdentifier(PLRVersionOutdatedNoticeScene));
    ASSERT_TRUE(notice && notice->titleLabel() && notice->subtitleLabel());
    // The width of 123 is set by hand so that the value found after layout can only have come from
    // this frame.
    notice->subtitleLabel()->setFrame(Panelry::Rect::make(10, 10, 123, 40));
    notice->layoutViewIfNeeded();
    // The title is compared with its own frame, because its width is whatever the scene's layout
    // gives it.
    EXPECT_EQ(notice->titleLabel()->preferredMaxLayoutWidth(), notice->titleLabel()->frame().width());
    EXPECT_EQ(notice->subtitleLabel()->preferredMaxLayoutWidth(), 123);
    notice->setSubtitleLabel(nullptr);
    notice->layoutViewIfNeeded(); // no subtitle: nothing to do for it
}

} // namespace
