// The sign-in screen against both stand-ins: the library's widget in the screen, typed credentials
// to a ticket the sign-on service issued, the portal login with it, and the portal's answers.
#include "login_test_support.h"

#include <Zenthra/ZTMZenthraErrors.h>

namespace {

using plr_login_test::kPassword;
using testing_portal::LoginKind;
using testing_portal::LoginReply;
using testing_portal::PortalStandin;
using testing_portal::Route;

// The empty subclass gives these tests a suite of their own. The refusal cases further down need a
// second class, since a parameterised suite has to derive from WithParamInterface and a suite can
// have just one fixture class.
class SignInTest : public plr_login_test::LoginFixture {};

TEST_F(SignInTest, TypedCredentialsGiveATicketThatLogsInAtThePortalAndUnwindTheFlow) {
    // The capture starts before the flow is presented, so the searches at the end cover whatever
    // was logged from the first screen to the last unwind.
    testing_support::LogCapture capture;
    presentFlow(PLRStartupUISignIn);
    ASSERT_TRUE(pumpUntil([] { return dialog() != nullptr; }));
    // No stored last login: an empty account name, never none.
    EXPECT_EQ(requestedUserName(), std::optional<std::string>(""));

    typeCredentials(kPassword);
    // Both conditions are needed: the unwind is recorded on the root, and the flow has to be off
    // the screen as well before the login state is judged.
    ASSERT_TRUE(pumpUntil([&] { return !root->unwinds.empty() && flowGone(); })) << driver.dump();
    EXPECT_EQ(root->unwinds, std::vector<std::string>{"PLRUnwindLoginFlow"});
    EXPECT_EQ(data->loginManager()->loginState(), PLRLoginStateLoggedIn);

    // The ticket is taken from the cookie of the request the portal received, so the check with
    // the sign-on service covers what was really sent. Exactly one request is expected; a repeated
    // login would make the size 2.
    auto logins = portal->requests(Route::LoginWithDS);
    ASSERT_EQ(logins.size(), 1u);
    std::string ticket = PortalStandin::cookies(logins[0])[PLRSharedConstants::DSCookieName()];
    EXPECT_TRUE(signon
                    ->verifyTicket(ticket, PLRVConstants::DSAuthAppID(), PLRVConstants::DSAuthAppKey(),
                                   portal->participant().userName)
                    .ok());

    // Nothing secret reaches a log: the password, the ticket, the sign-on session, the device token.
    ASSERT_FALSE(ticket.empty());
    EXPECT_FALSE(capture.contains(kPassword));
    EXPECT_FALSE(capture.contains(ticket));
    // The loop looks for all sessions the sign-on service issued, so one from an intermediate step
    // counts as much as the last.
    for (const auto &session : signon->issuedSessions())
        EXPECT_FALSE(capture.contains(session));
    EXPECT_FALSE(capture.contains(portal->participant().deviceToken));
}

TEST_F(SignInTest, TheLastSuccessfulLoginNamesTheAccount) {
    // The name has to be stored before the flow is presented, because the dialog is given its
    // account name on the way up. Without the key the same request carries an empty string, as the
    // first test shows.
    platform::UserDefaults::standard().setObject(PLRLastSuccessfulLoginKey, platform::Value("kim"));
    presentFlow(PLRStartupUISignIn);
    ASSERT_TRUE(pumpUntil([] { return dialog() != nullptr; }));
    EXPECT_EQ(requestedUserName(), std::optional<std::string>("kim"));
}

TEST_F(SignInTest, ALibraryErrorIsOnlyLogged) {
    presentFlow(PLRStartupUISignIn);
    ASSERT_TRUE(pumpUntil([] { return dialog() != nullptr; }));
    // Capturing starts once the dialog is up, so a message found later stems from the error and
    // not from presenting the flow.
    testing_support::LogCapture capture;
    auto response = ZTMAuthenticationResponseImpl::authenticationResponse();
    response->setError(
        platform::Error::make(kZenthraMobileErrorDomain, -200100, "cancelled by the participant"));
    // The response is built by hand and passed straight to the screen's callback, so the sign-on
    // service plays no part. The pump then runs what the callback may have queued, before the
    // checks that nothing else happened.
    signInScreen()->zenthraAuthenticationDidEndWithResponse(*ZTMZenthra::sharedInstance(), response);
    driver.pump();
    EXPECT_TRUE(capture.contains("ZTME error: ")) << ::testing::PrintToString(capture.texts());
    EXPECT_TRUE(root->unwinds.empty());
    EXPECT_EQ(portal->loginAttempts(LoginKind::SignOn), 0u);
    // The flow is still presented and has nothing on top of it: the error neither closes the
    // sign-in nor raises an alert, and the participant can try again.
    EXPECT_EQ(root->presentedViewController(), flow);
    EXPECT_FALSE(flow->presentedViewController());
}

TEST_F(SignInTest, WidgetSitsCentredUnderTheNameAndTheStagingMarkerFollowsTheEnvironment) {
    // The expected x values fit a centred widget 320 points wide: on a 768 point screen (768 -
    // 320) / 2 = 224, and on a 320 point screen (320 - 320) / 2 = 0.
    struct Row {
        const char *environment;
        double screenWidth;
        bool markerHidden;
        double widgetX;
    };
    for (const Row &row : {Row{"production", 768, true, 224}, Row{"staging", 320, false, 0},
                           Row{"development", 768, false, 224}}) {
        SCOPED_TRACE(row.environment);
        platform::UserDefaults::standard().setObject(PLREnvironmentKey, platform::Value(row.environment));
        // The shared constants depend on the environment key, so they are forgotten after the key
        // is stored and before the screen is built. Otherwise a row could still see the
        // environment of the row before it.
        PlumoraData::testkit::forgetSharedConstants();
        Panelry::Application::shared().screen().setBounds(Panelry::Rect::make(0, 0, row.screenWidth, 1024));
        auto screen = std::make_shared<PLRLoginViewController>();
        screen->view();
        auto marker = screen->stagingLabelContainer();
        ASSERT_TRUE(marker);
        EXPECT_EQ(marker->isHidden(), row.markerHidden);
        if (!row.markerHidden) {
            // A radius of half the height gives the marker fully rounded ends. It is checked just
            // for the rows that show the marker.
            EXPECT_EQ(marker->layer().cornerRadius, marker->frame().height() / 2);
        }
        auto position = screen->zenthraWidgetPosition(*ZTMZenthra::sharedInstance());
        ASSERT_TRUE(position);
        EXPECT_EQ(position->x, row.widgetX);
        EXPECT_EQ(position->y, screen->plrNameLabel()->frame().maxY() + 8);
    }
}

TEST_F(SignInTest, AnswersTheLibraryAsTheApplicationWantsItsWidget) {
    auto screen = std::make_shared<PLRLoginViewController>();
    auto &zenthra = *ZTMZenthra::sharedInstance();
    // The answers are optionals, so comparing with a filled one also fails when the screen gives
    // no answer and would leave the choice to the library.
    EXPECT_EQ(screen->zenthraUseCustomAppearance(zenthra), std::optional<bool>(true));
    EXPECT_EQ(screen->zenthraCanHideSignInDialog(zenthra), std::optional<bool>(false));
    EXPECT_EQ(screen->zenthraShouldAuthenticateOnUserInput(zenthra), std::optional<bool>(true));
    EXPECT_EQ(screen->zenthraPasswordFieldsReturnKeyType(zenthra), std::optional<int>(1));
    EXPECT_EQ(screen->zenthraParentViewController(zenthra), screen);
    screen->view();
    // The spinner follows the dialog: it starts when the dialog is disabled and has to stop at the
    // announcement that the dialog is about to be enabled, not some time after it.
    screen->zenthraSignInDialogDidBecomeDisabled(zenthra);
    EXPECT_TRUE(screen->spinner()->isAnimating());
    screen->zenthraSignInDialogWillBecomeEnabled(zenthra);
    EXPECT_FALSE(screen->spinner()->isAnimating());
}

// How the portal refuses the login with a valid ticket, and where the flow goes then.
struct Refusal {
    const char *name;
    std::function<void(PortalStandin &)> script;
    std::vector<std::string> unwinds; // empty: the generic failure alert and a new sign-in
};

class SignInRefusalTest : public plr_login_test::LoginFixture,
                          public ::testing::WithParamInterface<Refusal> {};

TEST_P(SignInRefusalTest, LeavesThroughTheMatchingUnwindOrAlertsOnceAndStartsAgain) {
    // A stored name, so that the restart's empty account name shows.
    platform::UserDefaults::standard().setObject(PLRLastSuccessfulLoginKey,
                                                 platform::Value(portal->participant().userName));
    // The refusal is scripted before the flow appears, so it is in place by the time the ticket
    // reaches the portal.
    GetParam().script(*portal);
    presentFlow(PLRStartupUISignIn);
    ASSERT_TRUE(pumpUntil([] { return dialog() != nullptr; }));
    auto first = dialog();
    EXPECT_EQ(requestedUserName(), std::optional<std::string>(portal->participant().userName));
    typeCredentials(kPassword);

    // Rows that name an unwind end in this branch. The server error row has an empty list and goes
    // on to the alert and the restarted sign-in.
    if (!GetParam().unwinds.empty()) {
        ASSERT_TRUE(pumpUntil([&] { return !root->unwinds.empty() && flowGone(); })) << driver.dump();
        EXPECT_EQ(root->unwinds, GetParam().unwinds);
        return;
    }
    auto alertShown = [&] {
        return std::dynamic_pointer_cast<Panelry::AlertController>(flow->presentedViewController());
    };
    // Comparing with the first dialog is what proves the restart: a check for a dialog alone could
    // pass on the one the credentials were typed into.
    ASSERT_TRUE(pumpUntil([&] { return alertShown() && dialog() && dialog() != first; })) << driver.dump();
    EXPECT_EQ(alertShown()->alertTitle(), "GENERIC_LOGIN_FAILURE_TITLE");
    EXPECT_EQ(alertShown()->message(), "GENERIC_LOGIN_FAILURE_MESSAGE");
    ASSERT_EQ(alertShown()->actions().size(), 1u);
    EXPECT_EQ(alertShown()->actions()[0]->title(), "OK");
    EXPECT_EQ(requestedUserName(), std::optional<std::string>(""));
    EXPECT_FALSE(signInScreen()->spinner()->isAnimating());

    // With the alert closed, nothing may be left on top of the flow. A second alert waiting behind
    // the first would show up here after the pump.
    ASSERT_TRUE(driver.tapAlertAction("OK").ok());
    driver.pump();
    EXPECT_FALSE(flow->presentedViewController()) << "one alert only";
    EXPECT_TRUE(root->unwinds.empty());
    EXPECT_EQ(root->presentedViewController(), flow);
}

// The last argument turns the row's name into the test's suffix. The framework wants such names
// unique and made of letters, digits and underscores, which a new row has to respect.
INSTANTIATE_TEST_SUITE_P(
    Answers, SignInRefusalTest,
    ::testing::Values(
        Refusal{"Outdated",
                [](PortalStandin &p) { p.setLoginReply(LoginKind::SignOn, LoginReply::OutdatedVersion, 1); },
                {"PLRUnwindToOutdatedVersion"}},
        Refusal{"NotAParticipant",
                [](PortalStandin &p) { p.setLoginReply(LoginKind::SignOn, LoginReply::NotAParticipant, 1); },
                {"PLRUnwindToNonParticipant"}},
        Refusal{"Both",
                [](PortalStandin &p) {
                    // When both reasons apply, the outdated version wins: the expected unwind is
                    // the same as in the first row, and the non-participant one must not appear
                    // beside it.
                    p.setLoginReply(LoginKind::SignOn, LoginReply::NotAParticipantAndOutdated, 1);
                },
                {"PLRUnwindToOutdatedVersion"}},
        Refusal{
            "ServerError", [](PortalStandin &p) { p.overrideReply(Route::LoginWithDS, 500, "{}", 1); }, {}}),
    [](const ::testing::TestParamInfo<Refusal> &row) { return std::string(row.param.name); });

} // namespace
