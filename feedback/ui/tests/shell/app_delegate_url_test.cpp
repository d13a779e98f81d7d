// "corvanefeedback" URLs through the application delegate: waiting for the login, the refresh a
// missing target gets, the alerts, what log-out and a failed login do, and when activation
// refreshes again.
#include "shell_fixture.h"

#include <PlumoraData/bug_form.h>
#include <PlumoraData/form_response.h>

#include <Panelry/alert.h>

#include <testing/log_capture.h>

namespace {

using plr_shell_test::RecordingEditor;
using testing_portal::Route;

// The tests measure refreshes by the project requests the portal has received and read alerts from
// the event log, so both have to be at rest before a URL is opened. launchSignedIn sees to that.
class AppDelegateURLTest : public plr_shell_test::ShellFixture {
protected:
    // Signed in, the store filled, launched and every start-up refresh over.
    void launchSignedIn() {
        agreeToLegal();
        signInAndRefresh();
        refreshDetails(101);
        // The start-up login's outcome clears this notice: seeing it go tells that the outcome
        // has been handled.
        root->presentConnectionErrorUI();
        // The notice has to be fully up before the launch. If it were still on its way, waiting
        // for an empty root could succeed too early.
        ASSERT_TRUE(waitUntil([&] { return settled() && root->presentedViewController(); }));
        size_t before = refreshes();
        launch();
        // The count was taken just before the launch, so one more request belongs to the refresh
        // that the launch started and not to the one that filled the store.
        ASSERT_TRUE(waitUntil([&] { return refreshes() >= before + 1; }));
        ASSERT_TRUE(waitUntil(
            [&] { return settled() && !root->presentedViewController() && !data->isRefreshingProjects(); }));
        // Events from the preparation are cleared, so that alerts() afterwards lists what the test
        // itself caused.
        Panelry::events::clear();
    }
    size_t refreshes() const { return portal->requests(Route::Projects).size(); }
    std::shared_ptr<RecordingEditor> shownEditor() const {
        auto container = root->presentedViewController();
        // A container still being presented counts as no editor, so waiting on this helper also
        // waits for the end of the transition. The editor is then the top of the stack that is the
        // container's first child.
        if (!container || container->isBeingPresented() || container->childViewControllers().empty())
            return nullptr;
        auto stack = std::dynamic_pointer_cast<Panelry::NavigationController>(
            container->childViewControllers().front());
        return stack ? std::dynamic_pointer_cast<RecordingEditor>(stack->topViewController()) : nullptr;
    }
    std::vector<std::string> alerts() const { return Panelry::events::entriesOf("alert"); }
    bool open(const std::string &url) {
        return Panelry::Application::shared().openIncomingURL(url, "com.example.other");
    }
    void reactivate() {
        auto &app = Panelry::Application::shared();
        app.resignActive();
        app.becomeActive();
    }
};

TEST_F(AppDelegateURLTest, LoggedOutTheActionWaitsForTheLoginThenOpens) {
    agreeToLegal();
    signInAndRefresh();
    refreshDetails(101);
    data->loginManager()->setLoginState(PLRLoginStateNotLoggedIn);
    auto release = std::make_shared<testing_http::Release>();
    // The login's reply is held back, which keeps the login pending for as long as the test needs.
    // Waiting for the request to arrive makes sure the URL comes in the middle of it.
    portal->fault(Route::LoginWithToken, testing_http::Fault::delayed(release), 1);
    // The refresh the launch queues waits too, so the form stays as the store has it.
    auto refreshRelease = std::make_shared<testing_http::Release>();
    portal->fault(Route::Projects, testing_http::Fault::delayed(refreshRelease), 1);
    size_t atLaunch = refreshes();
    launch();
    ASSERT_TRUE(release->waitForArrivals(1));

    ASSERT_TRUE(open("corvanefeedback://newSurvey?id=204"));
    // A waiting action blocks refreshing. The queue length is compared across an activation for
    // the same reason: activating would otherwise add a refresh task behind the login.
    EXPECT_FALSE(appDelegate->canRefresh());
    // Activation meanwhile queues no refresh behind the login.
    size_t queued = data->loginManager()->queuedTaskCount();
    reactivate();
    EXPECT_EQ(data->loginManager()->queuedTaskCount(), queued);
    driver.pump();
    EXPECT_TRUE(editors.empty());

    // The login is let through first while the refresh stays held, so the editor must open from
    // what the store already has. The refresh is released after the form has been checked.
    release->release();
    ASSERT_TRUE(waitUntil([&] { return settled() && shownEditor(); })) << driver.dump();
    auto editor = shownEditor();
    ASSERT_TRUE(editor->seedBugForm);
    EXPECT_EQ(editor->seedBugForm->ID(), 204);
    EXPECT_TRUE(appDelegate->canRefresh());
    refreshRelease->release();

    // The refresh the launch queued runs after the login; the next activation queues another.
    ASSERT_TRUE(waitUntil([&] { return refreshes() > atLaunch && !data->isRefreshingProjects(); }));
    size_t before = refreshes();
    reactivate();
    EXPECT_TRUE(waitUntil([&] { return refreshes() >= before + 1; }));
}

TEST_F(AppDelegateURLTest, TargetsInTheStoreOpenAtOnce) {
    launchSignedIn();
    struct Case {
        const char *url;
        int64_t formID;
        int64_t responseID;
    };
    // The first URL names project 101 and has to find its form 201 by itself, while the second
    // names form 205 directly and carries an extra x=1 that must be ignored. An identifier of 0 in
    // a row means that this kind of seed is not expected.
    for (Case c : {Case{"corvanefeedback://new?projectID=101", 201, 0},
                   Case{"corvanefeedback://newSurvey?id=205&x=1", 205, 0},
                   Case{"corvanefeedback://continueSurvey?id=5001", 0, 5001}}) {
        SCOPED_TRACE(c.url);
        size_t before = refreshes();
        ASSERT_TRUE(open(c.url));
        ASSERT_TRUE(waitUntil([&] { return settled() && shownEditor(); })) << driver.dump();
        auto editor = shownEditor();
        if (c.formID) {
            ASSERT_TRUE(editor->seedBugForm);
            EXPECT_EQ(editor->seedBugForm->ID(), c.formID);
        } else {
            ASSERT_TRUE(editor->seedFormResponse);
            EXPECT_EQ(editor->seedFormResponse->ID(), c.responseID);
        }
        EXPECT_TRUE(appDelegate->canRefresh());
        // The target was in the store, so opening it must not send another project request.
        EXPECT_EQ(refreshes(), before);
        // The editor is closed without animation and the root is awaited empty, so the next URL
        // starts from the same screen.
        root->dismissViewControllerAnimated(false);
        ASSERT_TRUE(waitUntil([&] { return settled() && !root->presentedViewController(); }));
    }
}

TEST_F(AppDelegateURLTest, AMissingTargetGetsOneRefreshThenOneAlert) {
    launchSignedIn();
    struct Case {
        const char *url;
    };
    // A draft the portal does not have, a project without an active "Bug" form, a project
    // without forms, and an identifier too large for 64 bits.
    for (Case c : {Case{"corvanefeedback://continueSurvey?id=999999"},
                   Case{"corvanefeedback://new?projectID=102"}, Case{"corvanefeedback://new?projectID=103"},
                   Case{"corvanefeedback://newSurvey?id=99999999999999999999"}}) {
        SCOPED_TRACE(c.url);
        Panelry::events::clear();
        size_t before = refreshes();
        // These URLs are well formed, so they are accepted and the missing target is noticed
        // afterwards. Even the number of twenty digits takes this path and not that of a rejected
        // URL.
        ASSERT_TRUE(open(c.url));
        ASSERT_TRUE(waitUntil([&] { return settled() && !alerts().empty(); })) << driver.dump();
        EXPECT_EQ(alerts(), std::vector<std::string>{"ERROR | COULD_NOT_LOAD_DRAFT"});
        // An exact count: before + 1 means one refresh was tried for the target and not repeated
        // when it was still missing.
        EXPECT_EQ(refreshes(), before + 1);
        EXPECT_FALSE(appDelegate->pendingAction());
        EXPECT_TRUE(appDelegate->canRefresh());
        EXPECT_TRUE(editors.empty());
        ASSERT_TRUE(driver.tapAlertAction("OK").ok());
        ASSERT_TRUE(waitUntil([&] { return settled() && !data->isRefreshingProjects(); }));

        // The next activation refreshes again.
        reactivate();
        // With the action dropped, activating may refresh again, which brings the count to at
        // least before + 2. The alert count stays at 1, since the finished refresh no longer has
        // an action to answer for.
        EXPECT_TRUE(waitUntil([&] { return refreshes() >= before + 2; }));
        ASSERT_TRUE(waitUntil([&] { return !data->isRefreshingProjects(); }));
        driver.pump();
        EXPECT_EQ(alerts().size(), 1u);
    }
}

// A change brought in by a refresh that began before the action's own is not the action's answer:
// the alert waits for the action's refresh.
TEST_F(AppDelegateURLTest, AMissingTargetWaitsForItsOwnRefreshBeforeTheAlert) {
    launchSignedIn();
    auto release = std::make_shared<testing_http::Release>();
    portal->fault(Route::Projects, testing_http::Fault::delayed(release), 1);
    ASSERT_TRUE(open("corvanefeedback://continueSurvey?id=999999"));
    ASSERT_TRUE(waitUntil([&] { return release->waiting() == 1; })); // the action's refresh is held
    // Posted by hand, this plays the change brought in by the other refresh. The pump delivers it
    // while the reply to the action's own request is still held back.
    data->notificationCenter().post(PLRLocalDataDidChangeNotification, data.get());
    driver.pump();
    EXPECT_TRUE(alerts().empty());
    EXPECT_TRUE(appDelegate->pendingAction());
    release->release();
    ASSERT_TRUE(waitUntil([&] { return settled() && !alerts().empty(); })) << driver.dump();
    EXPECT_EQ(alerts(), std::vector<std::string>{"ERROR | COULD_NOT_LOAD_DRAFT"});
    ASSERT_TRUE(driver.tapAlertAction("OK").ok());
}

TEST_F(AppDelegateURLTest, RejectedURLsShowTheSchemeAlert) {
    launchSignedIn();
    testing_support::LogCapture log;
    // The URLs fail for different reasons: another scheme, the scheme in capitals, "new" with id
    // in place of projectID, no action at all, and an unknown action. All of them are refused at
    // once, so open returns false.
    for (const char *url :
         {"otherscheme://new?projectID=1", "CORVANEFEEDBACK://new?projectID=1", "corvanefeedback://new?id=3",
          "corvanefeedback://?id=3", "corvanefeedback://edit?id=3"}) {
        SCOPED_TRACE(url);
        Panelry::events::clear();
        EXPECT_FALSE(open(url));
        ASSERT_TRUE(waitUntil([&] { return settled() && !alerts().empty(); }));
        EXPECT_EQ(alerts(), std::vector<std::string>{"ERROR | URL_SCHEME_ERROR_MESSAGE"});
        EXPECT_TRUE(log.contains(std::string("URL_SCHEME_ERROR_MESSAGE: <") + url + ">"));
        // A refused URL leaves no action behind, so refreshing is allowed straight away.
        EXPECT_TRUE(appDelegate->canRefresh());
        ASSERT_TRUE(driver.tapAlertAction("OK").ok());
    }
}

TEST_F(AppDelegateURLTest, LogOutDropsThePendingAction) {
    launchSignedIn();
    auto release = std::make_shared<testing_http::Release>();
    portal->fault(Route::Projects, testing_http::Fault::delayed(release), 1);
    ASSERT_TRUE(open("corvanefeedback://continueSurvey?id=999999"));
    ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(appDelegate->pendingAction()); }));
    // Inactive, no store change runs the action: only the log-out decides its fate.
    Panelry::Application::shared().resignActive();
    ASSERT_TRUE(release->waitForArrivals(1));
    // The log-out comes while the action's refresh is held at the portal. The reply is let go
    // after the action has been dropped, so the end of that refresh finds nothing to open and
    // nothing to report.
    data->loginManager()->logOut();
    ASSERT_TRUE(waitUntil([&] { return !appDelegate->pendingAction(); }));
    release->release();
    ASSERT_TRUE(waitUntil([&] { return settled() && !data->isRefreshingProjects(); }));
    driver.pump();
    EXPECT_TRUE(alerts().empty());
    EXPECT_TRUE(editors.empty());
}

TEST_F(AppDelegateURLTest, AFailedBackgroundLoginDropsTheURL) {
    launch(Panelry::ApplicationState::Background);
    ASSERT_TRUE(
        waitUntil([&] { return data->loginManager()->loginState() == PLRLoginStateBackgroundLoginFailed; }));
    // The capture has to start before the URL is opened, because the message about dropping it is
    // one of the things checked.
    testing_support::LogCapture log;
    ASSERT_TRUE(open("corvanefeedback://newSurvey?id=204"));
    EXPECT_FALSE(appDelegate->canRefresh());
    // The URL is accepted and waits at first, then goes without an alert or an editor. That
    // refreshing is allowed again marks the moment it was dropped.
    ASSERT_TRUE(waitUntil([&] { return appDelegate->canRefresh(); }));
    EXPECT_TRUE(log.contains("Dropped <corvanefeedback://newSurvey?id=204>"));
    driver.pump();
    EXPECT_TRUE(editors.empty());
    EXPECT_TRUE(alerts().empty());
}

TEST_F(AppDelegateURLTest, ScreensOpenTheEditorThroughTheShell) {
    launchSignedIn();
    auto shell = PLRApplicationShell::current();
    // The current shell and the application delegate have to be the same object, so screens that
    // ask for the shell reach the code the URLs go through.
    ASSERT_EQ(shell, std::static_pointer_cast<PLRApplicationShell>(appDelegate));
    auto response = std::dynamic_pointer_cast<PLRFormResponse>(data->fetchEntity("FormResponse", 5001));
    ASSERT_TRUE(response);
    shell->beginFeedbackWithFormResponse(response);
    ASSERT_TRUE(waitUntil([&] { return settled() && shownEditor(); }));
    // The pointers are compared, so the editor must be given the very response that was passed in
    // and not another object for the same record.
    EXPECT_EQ(shownEditor()->seedFormResponse, response);
    shell->showSimpleAlertWithErrorTitle("T", "M");
    ASSERT_TRUE(waitUntil([&] { return settled() && !alerts().empty(); }));
    // The alert appears over the editor, not in its place, which is why it is found two
    // presentations above the root.
    auto alert = std::dynamic_pointer_cast<Panelry::AlertController>(
        root->presentedViewController()->presentedViewController());
    ASSERT_TRUE(alert);
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions().front()->title(), "OK");
    EXPECT_EQ(alert->actions().front()->style(), Panelry::AlertActionStyle::Cancel);
}

} // namespace
