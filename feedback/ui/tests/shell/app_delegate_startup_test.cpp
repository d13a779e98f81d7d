// The application delegate at launch: the start-up decision, what the portal's answers put on
// screen, the blur and the store across background and foreground, background session events,
// the activity indicator and the split-view rules.
#include "shell_fixture.h"

#include "common/PLRVDetailViewController.h"

#include <PlumoraData/http_handlers.h>

#include <Stratyx/hooks.h>

#include <testing/log_capture.h>

#include <thread>

namespace {

using plr_shell_test::NamedController;
using plr_shell_test::RecordingLoginFlow;
using testing_portal::LoginKind;
using testing_portal::LoginReply;

// The decision is a static function of two bit masks, so it is tested without launching an
// application.
TEST(AppDelegateStartupDecision, FirstRuleThatApplies) {
    struct Case {
        PLRLoginProblems problems;
        PLRStartupUIFlags flags;
        PLRStartupScreen screen;
    };
    // The rows fix the order of the rules. Problem bit 1 wins over all else, then bit 2, then bit
    // 4, and flags count after those: 1 | 2 with flags 6 is still a connection error. Bit 8 does
    // not block the start-up screens, but without flags it gives Nothing, whereas no problems at
    // all clears the blocking screens.
    const Case cases[] = {
        {1 | 4, 0, PLRStartupScreen::ConnectionError}, {1 | 2, 6, PLRStartupScreen::ConnectionError},
        {2 | 4, 4, PLRStartupScreen::VersionOutdated}, {4, 6, PLRStartupScreen::NonParticipant},
        {0, 2, PLRStartupScreen::StartupUI},           {8, 4, PLRStartupScreen::StartupUI},
        {0, 0, PLRStartupScreen::ClearBlockingUI},     {8, 0, PLRStartupScreen::Nothing},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AppDelegate::startupScreenFor(c.problems, c.flags), c.screen)
            << c.problems << "/" << c.flags;
}

class AppDelegateStartupTest : public plr_shell_test::ShellFixture {
protected:
    void waitSettledOn(const char *segue) {
        // Being settled is part of the condition, so a screen whose transition is still running
        // does not count yet. On a timeout the screen dump goes into the failure message.
        ASSERT_TRUE(waitUntil([&] { return settled() && presentsSegueScreen(segue); })) << driver.dump();
    }
    // A participant with a stored device token whose next start-up logs in with it.
    void signedInBefore() {
        agreeToLegal();
        signIn();
        // The state is set by hand instead of logging out, so the stored token stays and the next
        // launch has something to log in with.
        data->loginManager()->setLoginState(PLRLoginStateNotLoggedIn);
    }
};

TEST_F(AppDelegateStartupTest, LaunchSetsUpTheRoot) {
    launch();
    EXPECT_EQ(AppDelegate::rootSplitViewController(), root);
    EXPECT_EQ(root->preferredDisplayMode(), Panelry::SplitDisplayMode::AllVisible);
    // The delegate object takes on two roles at launch, for the split view and for the activity
    // indicator. The later tests on collapsing and on the indicator depend on these connections.
    EXPECT_EQ(root->delegate(), appDelegate);
    EXPECT_EQ(PLRNetworkActivityIndicator::sharedManager().delegate(), appDelegate);
    const PLRColor &tint = PLRVConstants::tintColor();
    EXPECT_EQ(window->tintColor(), Panelry::Color::rgba(tint.red, tint.green, tint.blue, tint.alpha));
    EXPECT_TRUE(appDelegate->canRefresh());
}

TEST_F(AppDelegateStartupTest, ABackgroundLaunchShowsNoScreen) {
    launch(Panelry::ApplicationState::Background);
    // There is no screen to wait for, so the test waits for the login state that marks a failed
    // login in the background. The pump after it gives a screen queued by mistake the chance to
    // appear.
    ASSERT_TRUE(
        waitUntil([&] { return data->loginManager()->loginState() == PLRLoginStateBackgroundLoginFailed; }));
    driver.pump();
    EXPECT_FALSE(root->presentedViewController());
    // The list of segues also catches a screen that was presented and has gone again, which the
    // check on the root would miss.
    EXPECT_TRUE(segues().empty());
}

TEST_F(AppDelegateStartupTest, WithoutATokenTheFlowAsksForTheAgreementAndSignIn) {
    launch();
    waitSettledOn(PLRRootSplitViewController::kLoginFlowSegue);
    // 6 is 2 | 4, the agreement and the sign-in together. Once the agreement is accepted the 2
    // drops out, so the next test expects 4.
    EXPECT_EQ(presented<RecordingLoginFlow>()->pendingUI, 6u);
}

TEST_F(AppDelegateStartupTest, WithTheAgreementAcceptedOnlySignInIsAsked) {
    agreeToLegal();
    launch();
    waitSettledOn(PLRRootSplitViewController::kLoginFlowSegue);
    EXPECT_EQ(presented<RecordingLoginFlow>()->pendingUI, 4u);
}

TEST_F(AppDelegateStartupTest, AnOutdatedVersionShowsItsNotice) {
    signedInBefore();
    // The reply is set for logins with the device token and before the launch, because the launch
    // itself starts that login.
    portal->setLoginReply(LoginKind::DeviceToken, LoginReply::OutdatedVersion);
    launch();
    waitSettledOn(PLRRootSplitViewController::kVersionOutdatedSegue);
}

TEST_F(AppDelegateStartupTest, ANonParticipantGetsItsNotice) {
    signedInBefore();
    portal->setLoginReply(LoginKind::DeviceToken, LoginReply::NotAParticipant);
    launch();
    waitSettledOn(PLRRootSplitViewController::kNonParticipantSegue);
}

TEST_F(AppDelegateStartupTest, ARefusedConnectionShowsTheConnectionNotice) {
    signedInBefore();
    // The portal is closed after the participant has signed in, because signing in needs it. The
    // launch is then the first to meet the refusal.
    portal->refusePortal();
    launch();
    waitSettledOn(PLRRootSplitViewController::kConnectivityErrorSegue);
    portal->reopenPortal();
}

TEST_F(AppDelegateStartupTest, AValidTokenClearsTheNoticesAndFillsTheStore) {
    signedInBefore();
    // The notice is put up before the launch, so that its going away shows the outcome of the
    // login clearing it: no problems and no flags means the blocking screens are cleared.
    root->presentConnectionErrorUI();
    waitSettledOn(PLRRootSplitViewController::kConnectivityErrorSegue);
    launch();
    ASSERT_TRUE(waitUntil([&] { return settled() && !root->presentedViewController(); }));
    // Activation queued the refresh behind the login.
    ASSERT_TRUE(waitUntil([&] { return project(101) && project(102); }));
    EXPECT_EQ(data->loginManager()->loginState(), PLRLoginStateLoggedIn);
}

TEST_F(AppDelegateStartupTest, BecomingActiveLogsInAgainWhenNotLoggedIn) {
    signedInBefore();
    portal->refusePortal();
    launch();
    waitSettledOn(PLRRootSplitViewController::kConnectivityErrorSegue);
    portal->reopenPortal();
    auto &app = Panelry::Application::shared();
    // The application is already active after the launch, so it has to resign first for
    // becomeActive to be a new activation. That activation must log in again and then fetch the
    // projects as well.
    app.resignActive();
    app.becomeActive();
    ASSERT_TRUE(waitUntil([&] { return settled() && !root->presentedViewController(); }));
    ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(project(101)); }));
}

// ---- Background and foreground ----

TEST_F(AppDelegateStartupTest, TheBlurCoversTheWindowFromBackgroundToForeground) {
    struct Case {
        double width, height;
    };
    for (Case c : {Case{375, 667}, Case{1024, 768}}) {
        SCOPED_TRACE(c.width);
        // The application object is shared between the rows, so it is reset before the window gets
        // its new size and launch runs a second time.
        Panelry::Application::reset();
        window->setFrame(Panelry::Rect::make(0, 0, c.width, c.height));
        root->view()->setFrame(window->bounds());
        launch();
        auto blur = appDelegate->blurView();
        ASSERT_TRUE(blur);
        // The blur is a square with the longer side of the window, 667 for 375 x 667 and 1024 for
        // 1024 x 768, so it also covers the window after a rotation.
        double side = std::max(c.width, c.height);
        EXPECT_EQ(blur->frame(), Panelry::Rect::make(0, 0, side, side));
        EXPECT_EQ(blur->blurStyle(), 1);
        EXPECT_FALSE(blur->superview());

        auto &app = Panelry::Application::shared();
        app.enterBackground();
        // There is no pump between entering the background and this check, so the blur has to be
        // in the window before the call returns. Being the last subview puts it above all the
        // others.
        ASSERT_EQ(blur->superview(), window.get());
        EXPECT_EQ(window->subviews().back(), blur);
        app.enterForeground();
        EXPECT_FALSE(blur->superview());
        driver.pump();
        ASSERT_TRUE(waitUntil([&] { return settled(); }));
        // The launch may have left a start-up screen on the root. It is cleared so that the next
        // row begins without one.
        if (root->presentedViewController()) {
            root->clearBlockingUI();
            ASSERT_TRUE(waitUntil([&] { return settled() && !root->presentedViewController(); }));
        }
    }
}

// This hook makes a set number of saves fail: with failures at 1 the first save gets error 13 and
// the count falls to 0, so the next save goes through. The counter is atomic because saves may
// come from contexts on other threads.
class FailingSaves : public Stratyx::StoreHooks {
public:
    std::optional<int> saveFailure() override {
        if (failures == 0)
            return std::nullopt;
        --failures;
        return 13; // the disk is full
    }
    std::atomic<int> failures{0};
};

TEST_F(AppDelegateStartupTest, AFailedBackgroundSaveIsRetriedAtTheNextForeground) {
    signInAndRefresh();
    launch();
    // The refresh started by the launch has to be over before the hook is added, or its own save
    // could use up the one failure meant for the background save.
    ASSERT_TRUE(waitUntil([&] { return settled() && !data->isRefreshingProjects(); }));
    auto hooks = std::make_shared<FailingSaves>();
    data->persistentStoreCoordinator()->addHooks(hooks);
    hooks->failures = 1;
    project(101)->setThumbnailURL(platform::URL::fromString("https://example.invalid/t.png"));
    ASSERT_TRUE(data->mainQueueContext()->hasChanges());

    testing_support::LogCapture log;
    data->setProjectsWithDetailsIDs({101});
    auto &app = Panelry::Application::shared();
    app.enterBackground();
    // The identifiers of the detailed projects are dropped on the way to the background even
    // though the save failed. The unsaved change and the current user must remain.
    EXPECT_TRUE(data->projectsWithDetailsIDs().empty());
    EXPECT_TRUE(data->mainQueueContext()->hasChanges());
    EXPECT_TRUE(log.contains("Could not save the store"));
    EXPECT_TRUE(data->currentUser());

    // The failure count is 0 by now, so the save made on returning succeeds, and the context has
    // nothing left to write.
    app.enterForeground();
    EXPECT_FALSE(data->mainQueueContext()->hasChanges());
    data->persistentStoreCoordinator()->removeHooks(hooks);
}

TEST_F(AppDelegateStartupTest, SessionHandlersAreEachCalledOnceAfterTheTasksAreDispatched) {
    auto &app = Panelry::Application::shared();
    launch(Panelry::ApplicationState::Background);
    // The same session is delivered twice on purpose: the second handler must not replace the
    // first, so both are owed a call.
    app.deliverBackgroundSessionEvents("com.corvane.sprantle.Plumora.background");
    app.deliverBackgroundSessionEvents("com.corvane.sprantle.Plumora.background");
    driver.pump();
    EXPECT_EQ(app.backgroundSessionCompletionCalls(), 0);

    // The notification is posted from another thread, so the delegate has to cope with it off the
    // main thread. The join makes sure the post is over before the test waits for the two calls.
    std::thread poster(
        [] { platform::NotificationCenter::defaultCenter().post(PLRBackgroundTasksDispatchedNotification); });
    poster.join();
    ASSERT_TRUE(waitUntil([&] { return app.backgroundSessionCompletionCalls() == 2; }));
    // Handlers are used up by the first notification, so a second one must leave the count at 2.
    platform::NotificationCenter::defaultCenter().post(PLRBackgroundTasksDispatchedNotification);
    driver.pump();
    EXPECT_EQ(app.backgroundSessionCompletionCalls(), 2);
    // The launch started a login of its own. The test waits for it to end, so that it does not run
    // on into the tear-down.
    ASSERT_TRUE(waitUntil([&] { return !data->loginManager()->loginPending(); }));
}

TEST_F(AppDelegateStartupTest, TheActivityCounterDrivesTheIndicator) {
    launch(Panelry::ApplicationState::Background);
    auto &app = Panelry::Application::shared();
    // The login of the launch may switch the indicator as well, so the history is measured from
    // here. Start and end add at least two entries, and more are allowed.
    size_t before = app.networkActivityIndicatorHistory().size();
    PLRNetworkActivityIndicator::startActivity();
    ASSERT_TRUE(waitUntil([&] { return app.isNetworkActivityIndicatorVisible(); }));
    PLRNetworkActivityIndicator::endActivity();
    ASSERT_TRUE(waitUntil([&] { return !app.isNetworkActivityIndicatorVisible(); }));
    ASSERT_GE(app.networkActivityIndicatorHistory().size(), before + 2);
    ASSERT_TRUE(waitUntil([&] { return !data->loginManager()->loginPending(); }));
}

// ---- Split view ----

TEST_F(AppDelegateStartupTest, SplitViewRules) {
    launch(Panelry::ApplicationState::Background);
    // The list must not be empty, since its first controller becomes the root of the stack. The
    // others are pushed without animation, so the stack is complete when it is returned.
    auto stackOf = [](std::vector<Panelry::ViewControllerRef> controllers) {
        auto nav = Panelry::NavigationController::make(controllers.front());
        for (size_t i = 1; i < controllers.size(); ++i)
            nav->pushViewController(controllers[i], false);
        return nav;
    };
    auto named = [](const char *name) { return std::make_shared<NamedController>(name); };
    auto empty = [] { return std::make_shared<PLREmptyViewController>(); };
    auto detail = [] { return std::make_shared<PLRVDetailViewController>(); };
    auto list = [&] { return named("PLRProjectListViewController"); };
    auto inbox = [&] { return named("PLRInboxItemsViewController"); };

    struct CollapseCase {
        const char *what;
        Panelry::ViewControllerRef secondary, primary;
        bool dropped;
    };
    // The secondary side is dropped in one combination alone: a stack with the empty screen,
    // beside a stack that has the project list on top. Changing one of these conditions, as each
    // of the other rows does, keeps it.
    const CollapseCase collapses[] = {
        {"empty beside the list", stackOf({empty()}), stackOf({list()}), true},
        {"detail beside the list", stackOf({detail()}), stackOf({list()}), false},
        {"empty beside a mailbox", stackOf({empty()}), stackOf({list(), inbox()}), false},
        {"empty not in a stack", empty(), stackOf({list()}), false},
        {"primary not a stack", stackOf({empty()}), list(), false},
    };
    // A split view of its own leaves the root alone. It is given the storyboard because separating
    // has to come up with a new empty detail stack.
    auto split = Panelry::SplitViewController::make();
    split->setStoryboard(storyboard);
    for (const auto &c : collapses)
        EXPECT_EQ(appDelegate->collapseSecondaryViewController(*split, *c.secondary, *c.primary), c.dropped)
            << c.what;

    // Expanding and separating look at the top of the first stack.
    split->setViewControllers({stackOf({list(), inbox()})});
    // With the inbox on top, expanding keeps the first stack as the primary side, and separating
    // supplies a new stack that starts with the empty screen.
    EXPECT_EQ(appDelegate->primaryViewControllerForExpanding(*split), split->viewControllers().front());
    auto separated = std::dynamic_pointer_cast<Panelry::NavigationController>(
        appDelegate->separateSecondaryViewController(*split, *split->viewControllers().front()));
    ASSERT_TRUE(separated);
    EXPECT_TRUE(std::dynamic_pointer_cast<PLREmptyViewController>(separated->viewControllers().front()));

    // With the list or a detail screen on top, the delegate gives no controller in either call and
    // so leaves the decision to the split view.
    for (Panelry::ViewControllerRef top : std::vector<Panelry::ViewControllerRef>{list(), detail()}) {
        split->setViewControllers({stackOf({list(), top})});
        EXPECT_FALSE(appDelegate->primaryViewControllerForExpanding(*split));
        EXPECT_FALSE(appDelegate->separateSecondaryViewController(*split, *split->viewControllers().front()));
    }
    ASSERT_TRUE(waitUntil([&] { return !data->loginManager()->loginPending(); }));
}

TEST_F(AppDelegateStartupTest, CollapsingTheRootDropsTheEmptyDetail) {
    launch(Panelry::ApplicationState::Background);
    auto primary = root->viewControllers().front();
    root->collapse();
    ASSERT_EQ(root->viewControllers().size(), 1u);
    // The primary stack was taken before the collapse. It still holds one controller, which shows
    // that the empty detail was dropped and not pushed onto it.
    auto stack = std::dynamic_pointer_cast<Panelry::NavigationController>(primary);
    EXPECT_EQ(stack->viewControllers().size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return !data->loginManager()->loginPending(); }));
}

} // namespace
