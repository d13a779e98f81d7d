// The sign-in flow with a scripted dialog against the sign-on stand-in: dialog choice and
// configuration, show and hide notices, success and the kept dialog, alerts for recoverable errors,
// the host's cancel and the background.
#include "zflow_fixture.h"

using testing_signon::Endpoint;
using testing_signon::Script;

// Follows one sign-in from the first question to the final notice. The request carries no user
// name, so the name in the response can come only from what is typed into the dialog.
TEST_F(ZFlowTest, SignInThroughTheStandardPageGivesAVerifiableTicket) {
    zenthra->authenticate(request(std::nullopt));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialog()->kind, "standard");
    EXPECT_EQ(dialog()->standard.licenseText, "licence");
    EXPECT_EQ(dialog()->events, std::vector<std::string>{"show"});
    EXPECT_EQ(host->calls, (std::vector<std::string>{"willShow", "didShow"}));

    // The spaces and the capital letter are deliberate: the response below must name "demo", so
    // the typed name is trimmed and lower-cased on the way.
    dialog()->signIn("  Demo ", "demo-password");
    // Checked before anything is pumped: the controls are disabled within the signIn call itself,
    // not when the reply arrives.
    EXPECT_TRUE(dialog()->controlsDisabled);
    ASSERT_TRUE(pumpUntilEnds(1));
    ASSERT_EQ(host->responses.size(), 1u);
    auto response = host->responses[0];
    ASSERT_FALSE(response->error()) << response->error()->description();
    ASSERT_TRUE(response->token());
    EXPECT_EQ(response->token()->rfind("ZTMTKN", 0), 0u);
    EXPECT_EQ(response->userName(), "demo");
    EXPECT_TRUE(standin->verifyTicket(*response->token()).ok());
    // No kept dialog: hidden right after the success, before the host hears of it.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"willShow", "didShow", "willDisable", "didDisable",
                                                     "willHide", "didHide", "end ticket"}));
    EXPECT_EQ(controller()->currentSignInDialog(), nullptr);
    EXPECT_FALSE(Panelry::Application::shared().isNetworkActivityIndicatorVisible());
}

TEST_F(ZFlowTest, ProfilingCarriesOnlyTheLabelsItIsGiven) {
    zenthra->authenticate(request());
    dialog()->signIn("demo", "demo-password");
    ASSERT_TRUE(pumpUntilEnds(1));
    ASSERT_EQ(host->calls.back(), "end ticket");
    // The sign-in's own timing, the realm key's and the ticket compression's are unlabelled; only the
    // keychain search names its two.
    std::vector<std::string> starts;
    // Picks out the messages that open a timing block: a bare "{" has no label, while one ending
    // in "> { " carries a label in front, as in "<SEARCH> { ".
    for (const auto &m : messages())
        if (m == "{" || m.ends_with("> { "))
            starts.push_back(m);
    // A lower bound, so further unlabelled timings do not break the test. The loop after it is the
    // strict part: a label other than the two listed fails.
    EXPECT_GE(std::count(starts.begin(), starts.end(), "{"), 3);
    for (const auto &m : starts)
        EXPECT_TRUE(m == "{" || m == "<OVERALL> { " || m == "<SEARCH> { ") << m;
}

// The realm and the key are made empty and the application ID absent, so both ways of leaving out
// a value are covered. Nothing is pumped, which means that the error response must arrive before
// authenticate returns.
TEST_F(ZFlowTest, InvalidRequestsEndAtOnceWithoutADialog) {
    auto noRealm = request();
    noRealm->setRealm(std::string());
    auto noApp = request();
    noApp->setAppID(std::nullopt);
    auto noKey = request();
    noKey->setAppIDKey(std::string());
    for (const auto &r : {noRealm, noApp, noKey}) {
        // Cleared in each round, so that the size of 1 below counts the answer to this request
        // alone.
        host->responses.clear();
        zenthra->authenticate(r);
        ASSERT_EQ(host->responses.size(), 1u);
        auto error = host->responses[0]->error();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), kZTMErrorInvalidParameters);
        EXPECT_EQ(error->localizedDescription(), kZTMTextInvalidParameters);
    }
    // The refusal comes before a dialog is built and before anything is sent.
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(standin->requestCount(), 0u);
}

TEST_F(ZFlowTest, CustomAppearanceAsksTheCustomQuestionsOnly) {
    host->useCustom = true;
    // The answer is a std::any that holds a string, so it has a value but not one that can serve
    // as a button.
    host->signInButton = std::any(std::string("not a control"));
    zenthra->authenticate(request());
    ASSERT_EQ(dialog()->kind, "custom");
    // A non-null answer that is no control is dropped, but still asks whether return signs in.
    EXPECT_FALSE(dialog()->custom.signInControl.button || dialog()->custom.signInControl.barButton);
    // Compares an optional with false: an absent value would not be equal, so this also proves
    // that the question was asked and its answer stored.
    EXPECT_EQ(dialog()->custom.shouldAuthenticateOnUserInput, false);
    EXPECT_EQ(host->asked,
              (std::vector<std::string>{"useCustom", "position", "signInButton", "authenticateOnInput"}));

    // Ends the running request and forgets the recorded questions, so that the next list shows
    // only what the second request asks.
    controller()->cancelRequests();
    host->asked.clear();
    // An empty std::any stands for no button at all. The question about input then has no point
    // and must be missing from the list, unlike in the first round.
    host->signInButton = std::any();
    zenthra->authenticate(request());
    EXPECT_EQ(host->asked, (std::vector<std::string>{"useCustom", "position", "signInButton"}));

    controller()->cancelRequests();
    host->asked.clear();
    // With the standard appearance the position and button questions disappear, and only the
    // licence text is asked for.
    host->useCustom = false;
    zenthra->authenticate(request());
    EXPECT_EQ(dialog()->kind, "standard");
    EXPECT_EQ(host->asked, (std::vector<std::string>{"useCustom", "license"}));
}

// The two requests differ only in the user name: the one from the fixture's default gives a fixed
// name field, and the one with an empty name gives an editable field.
TEST_F(ZFlowTest, AlertStyleDialogLetsTheNameBeEditedOnlyWhenEmpty) {
    auto named = request();
    named->setUseAlertView(true);
    zenthra->authenticate(named);
    EXPECT_EQ(dialog()->kind, "alert");
    EXPECT_EQ(dialog()->userNameEditable, false);
    // Ends the named request first, so that the unnamed one does not start while another is
    // running.
    zenthra->cancelRequests();
    auto unnamed = request(std::string());
    unnamed->setUseAlertView(true);
    zenthra->authenticate(unnamed);
    EXPECT_EQ(dialog()->userNameEditable, true);
}

// A wrong password leaves the request open: the alert deals with it, the dialog becomes usable
// again, and the host gets its first response only when the user cancels.
TEST_F(ZFlowTest, WrongPasswordShowsTheResetAlertAndTheHostHearsNothing) {
    zenthra->authenticate(request());
    dialog()->signIn("demo", "wrong");
    ASSERT_TRUE(pumpUntil([] { return !Panelry::AlertView::visibleAlertViews().empty(); }));
    auto alert = Panelry::AlertView::visibleAlertViews().front();
    EXPECT_EQ(alert->message(), kZTMTextWrongCredentials);
    EXPECT_EQ(alert->title(), "");
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "Dorvask…");
    EXPECT_EQ(alert->buttonTitleAtIndex(1), "OK");
    EXPECT_EQ(alert->tag(), -100102);
    // The alert carries the error code as its tag, but the same code must not reach the host as an
    // end of the request.
    EXPECT_EQ(host->count("end -100102"), 0u);
    // One tap does three things that are checked below: it opens the link for the realm, takes the
    // alert off the controller's list and enables the dialog's controls again.
    ASSERT_TRUE(alert->tapButton("Dorvask…"));
    ASSERT_EQ(Panelry::Application::shared().openedURLs().size(), 1u);
    EXPECT_EQ(Panelry::Application::shared().openedURLs()[0],
              controller()->settings()->dorvaskLinkForRealm(std::string(testing_signon::kProductionRealm)));
    EXPECT_TRUE(controller()->shownAlerts().empty());
    EXPECT_FALSE(dialog()->controlsDisabled);

    dialog()->cancel();
    // A size of 1 after the cancel confirms that the failed try had not already added a response.
    ASSERT_EQ(host->responses.size(), 1u);
    EXPECT_EQ(host->responses[0]->error()->code(), kZTMErrorCanceledByUser);
    EXPECT_EQ(host->responses[0]->error()->localizedDescription(), kZTMTextCanceledByUser);
}

// Runs all the cases through one dialog and one request. This works only because each of these
// errors is recoverable: the alert is closed and the same dialog signs in again.
TEST_F(ZFlowTest, ErrorsBecomeAlertsByCode) {
    struct Case {
        Script script;
        std::string message;
        std::vector<std::string> buttons;
        int tag;
    };
    // The tag is the library's own code and not the service's: -21096 becomes -100122, and an
    // unknown -12345 becomes the general -200200. The last three rows share one text, so for them
    // the tag shows which kind of failure was recognised. The service's own "service text" must
    // not appear in the alert.
    std::vector<Case> cases{
        {Script::serviceError(-21096), kZTMTextWrongClock, {"OK"}, -100122},
        {Script::serviceError(-20209), kZTMTextAccountDisabled, {"Dorvask…", "OK"}, -100102},
        {Script::serviceError(-12345, "service text"), kZTMTextOops, {"OK"}, -200200},
        {Script::emptyResponse(), kZTMTextOops, {"OK"}, -200200},
        {Script::notPlist(), kZTMTextOops, {"OK"}, -100360},
    };
    zenthra->authenticate(request());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // The script has to be set before signIn, because the request that uses it starts there.
        standin->script(Endpoint::Authenticate, c.script);
        dialog()->signIn("demo", "demo-password");
        ASSERT_TRUE(pumpUntil([] { return !Panelry::AlertView::visibleAlertViews().empty(); }));
        auto alert = Panelry::AlertView::visibleAlertViews().front();
        EXPECT_EQ(alert->message(), c.message);
        std::vector<std::string> buttons;
        for (int i = 0; i < alert->numberOfButtons(); ++i)
            buttons.push_back(alert->buttonTitleAtIndex(i));
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_EQ(alert->tag(), c.tag);
        // Closes the alert with its last button, which is "OK" in each row: index 1 - 1 = 0 for
        // one button, 2 - 1 = 1 for two. Index 0 in the two-button row would be the reset button
        // and would open a page.
        alert->dismissWithClickedButtonIndex(alert->numberOfButtons() - 1, false);
    }
    // After five failures no page has been opened and the host has still heard nothing.
    EXPECT_TRUE(Panelry::Application::shared().openedURLs().empty());
    EXPECT_TRUE(host->responses.empty());
}

TEST_F(ZFlowTest, OfflineShowsTheOfflineAlert) {
    platform::net::network_testing::setOffline(true);
    zenthra->authenticate(request());
    dialog()->signIn("demo", "demo-password");
    // The result is kept instead of asserted at once. A failed ASSERT_TRUE leaves the test
    // immediately, and the offline switch, which does not belong to the fixture object, would then
    // stay on for later tests.
    bool shown = pumpUntil([] { return !Panelry::AlertView::visibleAlertViews().empty(); });
    platform::net::network_testing::setOffline(false);
    ASSERT_TRUE(shown);
    auto alert = Panelry::AlertView::visibleAlertViews().front();
    EXPECT_EQ(alert->message(), kZTMTextOffline);
    EXPECT_EQ(alert->numberOfButtons(), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "OK");
}

// The first try has a name of spaces only, which counts as empty once trimmed. The second has a
// name but no password. Each raises its own alert at once, without pumping, so two are visible
// together.
TEST_F(ZFlowTest, EmptyFieldsAreRefusedLocally) {
    zenthra->authenticate(request(std::string()));
    dialog()->signIn("  ", "demo-password");
    dialog()->signIn("demo", "");
    auto alerts = Panelry::AlertView::visibleAlertViews();
    ASSERT_EQ(alerts.size(), 2u);
    // Both are general failures: the alert shows the general text.
    EXPECT_EQ(alerts[0]->message(), kZTMTextOops);
    EXPECT_EQ(standin->requestCount(), 0u);
}

TEST_F(ZFlowTest, KeptDialogStaysUntilTheHostHidesIt) {
    // The host refuses the automatic hide, so the dialog outlives the successful sign-in and the
    // host has to hide it later.
    host->canHide = false;
    zenthra->authenticate(request());
    dialog()->signIn("demo", "demo-password");
    ASSERT_TRUE(pumpUntilEnds(1));
    EXPECT_EQ(host->responses[0]->error(), std::nullopt);
    EXPECT_TRUE(dialog()->visible);
    // The controls stay disabled while the dialog is kept, so the user cannot start another
    // sign-in from it. The state of 1 marks this phase; a new sign-in sets it back to 0.
    EXPECT_TRUE(dialog()->controlsDisabled);
    EXPECT_EQ(controller()->zenthraState(), 1);

    host->calls.clear();
    // An absent error means that the hide succeeded. It sends the same two notices as an automatic
    // hide.
    EXPECT_EQ(zenthra->hideZenthraSignInDialog(), std::nullopt);
    EXPECT_EQ(host->calls, (std::vector<std::string>{"willHide", "didHide"}));
    // The dialog is already gone, so a second hide is refused with an error. The count of 2 below
    // shows that the refusal sends no further notices.
    auto again = zenthra->hideZenthraSignInDialog();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code(), kZTMErrorImproperHide);
    EXPECT_EQ(again->failureReason(), kZTMTextImproperHide);
    EXPECT_EQ(host->calls.size(), 2u);
}

TEST_F(ZFlowTest, NewSignInReusesTheKeptDialogWithoutShowNotices) {
    host->canHide = false;
    zenthra->authenticate(request());
    dialog()->signIn("demo", "demo-password");
    ASSERT_TRUE(pumpUntilEnds(1));
    // Forgets the calls of the first sign-in, which did include willShow, so that the count below
    // covers the second one only.
    host->calls.clear();
    zenthra->authenticate(request());
    // Still one dialog in the list, so the kept one was taken over: its controls are enabled again
    // and the state goes back to 0.
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_FALSE(dialog()->controlsDisabled);
    EXPECT_EQ(controller()->zenthraState(), 0);
    EXPECT_EQ(host->count("willShow"), 0u);
}

TEST_F(ZFlowTest, CancelWhileTheServiceHoldsEndsTheRequestAtOnce) {
    auto release = std::make_shared<testing_http::Release>();
    standin->script(Endpoint::Authenticate, Script::held(release));
    zenthra->authenticate(request());
    zenthra->privateController()->showSignIn();
    dialog()->signIn("demo", "demo-password");
    ASSERT_TRUE(standin->waitForRequests(Endpoint::Authenticate, 1));
    host->calls.clear();
    const auto before = platform::Clock::monotonic();
    // The reply is never released: nothing but the cancel ends the request.
    zenthra->cancelRequests();
    // Read straight after the cancel with no pumping in between: the hide notices and the end must
    // all happen within cancelRequests, with the hide before the end.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"willHide", "didHide", "end -200060"}));
    EXPECT_EQ(host->responses.back()->error()->localizedDescription(), kZTMTextCanceledByApplication);
    EXPECT_EQ(dialog()->events.back(), "hide");
    EXPECT_NE(std::find(dialog()->events.begin(), dialog()->events.end(), "shouldClose"),
              dialog()->events.end());
    expectEndedWithoutTheReply(before);
    // Looks once more after the wait, so that a late second response to the host would be noticed.
    EXPECT_EQ(host->responses.size(), 1u);
}

// Plays a connection loss that arrives after the cancel. Such an error could otherwise start
// another try, so the request count and the log are both checked for one.
TEST_F(ZFlowTest, ACancelledSignInIsNeverSentAgain) {
    auto release = std::make_shared<testing_http::Release>();
    standin->script(Endpoint::Authenticate, Script::held(release));
    zenthra->authenticateWithRequest(request(), std::string("demo-password"));
    ASSERT_TRUE(standin->waitForRequests(Endpoint::Authenticate, 1));
    // Holds a shared reference to the handler, so that it can still be called after the cancel,
    // when the controller may have let go of it.
    std::shared_ptr<ZTMHTTPHandler> running;
    for (const auto &h : controller()->handlers())
        running = std::dynamic_pointer_cast<ZTMHTTPHandler>(h);
    ASSERT_TRUE(running);
    // Taken before the cancel, because the late error has to name the invocation that was running
    // at that time.
    auto invocation = running->methodInvocation();
    ASSERT_TRUE(invocation);
    zenthra->cancelRequests();
    // The aborted try's transfer reports the connection lost as it goes down.
    running->didFailWithError(*invocation, platform::Error(platform::kURLErrorDomain, -1005));
    release->release();
    // Lets queued work finish and gives the run loop one pass without waiting, so that a second
    // try would have had its chance before the counts are read.
    platform::Queue::runUntilIdle();
    platform::RunLoop::current().runInMode(platform::RunLoop::kDefaultMode, platform::Duration::zero(),
                                           false);
    EXPECT_EQ(standin->requestCount(Endpoint::Authenticate), 1u);
    // There is no dialog in this kind of sign-in, so the end is the only call, with no hide
    // notices before it.
    EXPECT_EQ(host->calls, std::vector<std::string>{"end -200060"});
    EXPECT_EQ(capture().count("Re-try perform authentication"), 0u);
}

TEST_F(ZFlowTest, CancelClosesAlertsWithoutOpeningTheResetPage) {
    zenthra->authenticate(request());
    dialog()->signIn("demo", "wrong");
    ASSERT_TRUE(pumpUntil([] { return !Panelry::AlertView::visibleAlertViews().empty(); }));
    // The open alert has the reset button at index 0. Closing it from the program must not be
    // taken for a tap on that button, hence the check that no URL was opened.
    zenthra->cancelRequests();
    EXPECT_TRUE(Panelry::AlertView::visibleAlertViews().empty());
    EXPECT_TRUE(controller()->shownAlerts().empty());
    EXPECT_TRUE(Panelry::Application::shared().openedURLs().empty());
    EXPECT_EQ(host->count("end -200060"), 1u);
}

// The cancel is answered even when there is no request and no dialog, so a host can rely on
// getting the end notice.
TEST_F(ZFlowTest, CancelWithNothingRunningStillReports) {
    zenthra->cancelRequests();
    EXPECT_EQ(host->calls, std::vector<std::string>{"end -200060"});
}

TEST_F(ZFlowTest, AnOutsideCancelRequestsChangesNothing) {
    zenthra->authenticate(request());
    dialog()->signIn("demo", "demo-password");
    int outsider = 0;
    // Posted once with an unrelated sender and once with none. Neither may cancel the sign-in,
    // which has to run on and end with a ticket.
    platform::NotificationCenter::defaultCenter().post(kZTMCancelRequestsNotification, &outsider);
    platform::NotificationCenter::defaultCenter().post(kZTMCancelRequestsNotification, nullptr);
    ASSERT_TRUE(pumpUntilEnds(1));
    EXPECT_EQ(host->calls.back(), "end ticket");
}

TEST_F(ZFlowTest, BackgroundClosesAlertsOnlyWhenTheRequestAsks) {
    // The request is kept in a variable because its flag is changed further down while it is still
    // running.
    auto plain = request();
    zenthra->authenticate(plain);
    dialog()->signIn("demo", "wrong");
    ASSERT_TRUE(pumpUntil([] { return !Panelry::AlertView::visibleAlertViews().empty(); }));
    Panelry::Application::shared().enterBackground();
    EXPECT_EQ(Panelry::AlertView::visibleAlertViews().size(), 1u);
    EXPECT_EQ(std::count(dialog()->events.begin(), dialog()->events.end(), "background"), 0);

    // Set on the request that is already running, so the flag must be looked up when the
    // application goes to the background and not when the request starts.
    plain->setAutomaticallyCancelWhenSwitchingToBackground(true);
    // Returns to the foreground first, so that the next call is a real change to the background
    // and not a repeat.
    Panelry::Application::shared().enterForeground();
    Panelry::Application::shared().enterBackground();
    EXPECT_TRUE(Panelry::AlertView::visibleAlertViews().empty());
    EXPECT_TRUE(controller()->shownAlerts().empty());
    EXPECT_EQ(dialog()->events.back(), "background");
    EXPECT_TRUE(Panelry::Application::shared().openedURLs().empty());
}

// Covers the path where the password comes from the caller: no dialog is created, and errors go to
// the host instead of into an alert.
TEST_F(ZFlowTest, DialogLessSignInLowerCasesAndReportsErrorsToTheHost) {
    auto r = request(std::string("DEMO"));
    zenthra->authenticateWithRequest(r, std::string("demo-password"));
    ASSERT_TRUE(pumpUntilEnds(1));
    // The lower-cased name is written back into the caller's own request object, so the host sees
    // "DEMO" change to "demo".
    EXPECT_EQ(r->userName(), "demo");
    EXPECT_EQ(host->calls.back(), "end ticket");

    standin->script(Endpoint::Authenticate, Script::serviceError(-12345, "x"));
    zenthra->authenticateWithRequest(request(), std::string("demo-password"));
    // The count of ends is cumulative: 2 means the first sign-in's ticket and this failure.
    ASSERT_TRUE(pumpUntilEnds(2));
    auto error = host->responses.back()->error();
    ASSERT_TRUE(error);
    // Without a dialog a general failure is wrapped once more with the general text.
    EXPECT_EQ(error->code(), kZTMErrorGeneral);
    EXPECT_EQ(error->localizedDescription(), kZTMTextOops);
    // The service's text "x" survives only in the underlying error, while the outer one carries
    // the general text for the user.
    ASSERT_TRUE(error->underlyingError());
    EXPECT_EQ(error->underlyingError()->localizedDescription(), "x");
    EXPECT_TRUE(dialogs.empty());
}
