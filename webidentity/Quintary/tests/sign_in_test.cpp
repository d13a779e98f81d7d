// The sign-in extension in process: the request read, the proxy judged, the provider's page loaded
// in the web view, the flow's end returned to the host once.
#include "sign_in_fixture.h"

#include <Panelry/driver_operations.h>
#include <Panelry/remote_driver.h>
#include <net/cookies.h>

#include <algorithm>

namespace quintary_tests {
namespace {

// The environment's proxy serves all rows, while each row opens a fresh controller and context.
TEST_F(SignInTest, TheVideoFlowIsChosenByThePresenceOfYouTubeWhateverItsValue) {
    startProxy();
    struct Case {
        Value userInfo;
        const char *flow;
    };
    // The first row holds the value false and the second a string, yet both choose the video flow.
    // Only the last, which has no such key, gets the plain one.
    const std::vector<Case> cases{
        {request(true), "KRNYouTubeAuthFlowController"},
        {Value::dictionary({{"description", "Sign in"}, {"youTube", "anything"}}),
         "KRNYouTubeAuthFlowController"},
        {request(false), "KRNGoogleAuthFlowController"},
    };
    for (const auto &c : cases) {
        open(c.userInfo);
        // The flow is already chosen when open() returns, so no run loop pass is needed before
        // looking at it.
        ASSERT_TRUE(controller_->webViewController()->authFlowDelegate());
        EXPECT_EQ(controller_->webViewController()->authFlowDelegate()->className(), c.flow);
        EXPECT_EQ(controller_->webViewController()->navBarTitle(), c.userInfo["description"].textOr());
        // Ends this row's request before the next open() replaces its context and controller.
        controller_->webViewController()->cancelButtonTapped();
    }
}

// The checks follow the order of events: the state right after opening, the state once the proxy
// has redirected, and the state after the page's load ends. Moving a check across one of these
// steps changes what it proves.
TEST_F(SignInTest, TheProxyHopGoesOnAndTheProvidersPageLoadsInTheWebViewWithThePromptItsHost) {
    startProxy();
    open(request());
    auto &page = *controller_->webViewController();
    // Read before the run loop turns, so no answer has arrived. The prompt shows the provider's
    // host here, not the proxy's localhost.
    EXPECT_EQ(page.navigationItem().prompt(), "accounts.example") << "the authorisation URL's host first";
    EXPECT_EQ(page.view(), page.webView()) << "the page is the controller's view";
    EXPECT_TRUE(webView().scalesPageToFit());
    EXPECT_FALSE(webView().keyboardDisplayRequiresUserAction());
    EXPECT_EQ(webView().preferences().identifier, "com.corvane.AccountAuthenticationDialog.private");
    EXPECT_FALSE(webView().preferences().autosaves);
    EXPECT_TRUE(webView().preferences().privateBrowsingEnabled);
    EXPECT_TRUE(webView().preferences().javaScriptEnabled);
    EXPECT_EQ(platform::net::HTTPCookieStorage::sharedHTTPCookieStorage().cookieAcceptPolicy(),
              platform::net::HTTPCookieAcceptPolicy::Always);
    EXPECT_EQ(page.navigationItem().titleView(), page.spinnerTitleView());
    EXPECT_TRUE(page.navigationItem().hidesBackButton());
    ASSERT_TRUE(page.navigationItem().leftBarButtonItem());
    EXPECT_EQ(page.navigationItem().leftBarButtonItem()->title(), "Cancel");
    // Waiting for either outcome lets a failed sign-in stop the wait at once instead of using up
    // every pass. The next line then rules the failure out.
    ASSERT_TRUE(runUntil([&] { return pageLoaded() || ended(); })) << allLogs();
    EXPECT_FALSE(ended());
    EXPECT_EQ(proxy_->requestCount(), 1u);
    const auto sent = proxy_->requests().front();
    EXPECT_EQ(sent.path, "/accounts.example/o/oauth2/auth");
    // The user name travels as a hint in the query, where its @ is written as %40.
    EXPECT_NE(sent.query.find("login_hint=ada%40example.org"), std::string::npos) << sent.query;
    // The connection stops at the redirect and hands the address over. A request here would mean
    // that it had followed the redirect itself.
    EXPECT_EQ(token_->requestCount(), 0u) << "the page is the web view's to load";
    EXPECT_TRUE(page.spinnerTitleView()->isAnimating());
    webView().finishLoad();
    EXPECT_FALSE(page.spinnerTitleView()->isAnimating());
    // The prompt changes from accounts.example to the host of the page that finished loading.
    EXPECT_EQ(page.navigationItem().prompt(), "127.0.0.1");
    EXPECT_TRUE(env_.log().contains("Verified this challenge is Corvane's EV SSL certificate"));
}

// Each leaf goes through a whole request with a new proxy. The refusal must come back as one
// cancelled end carrying the connection's own error, and the provider's address must not reach the
// web view.
TEST_F(SignInTest, AnyOtherProxyCertificateCancelsTheRequestWithTheConnectionsError) {
    for (const auto &[name, leaf] : notTheMakersLeaves()) {
        // One environment serves all leaves, so without clearing the log a message from an earlier
        // leaf would satisfy the check for a later one.
        env_.log().clear();
        startProxy(leaf);
        open(request());
        ASSERT_TRUE(runUntil([&] { return ended(); })) << name;
        // Stops the test before front() is called on an empty list, and also proves that the
        // failure was reported once.
        ASSERT_EQ(context_->ends().size(), 1u) << name;
        const auto &end = context_->ends().front();
        EXPECT_FALSE(end.completed) << name;
        ASSERT_TRUE(end.error) << name;
        EXPECT_EQ(end.error->code(), -999) << name;
        EXPECT_TRUE(env_.log().contains("Failed to identify Corvane's EV certificate. Cancelling.")) << name;
        EXPECT_FALSE(pageLoaded()) << name;
    }
}

// The proxy has a good certificate here and fails later, by answering 401 with a Basic challenge.
// That second challenge is cancelled in the same way as a bad certificate.
TEST_F(SignInTest, AProxyAskingForAPasswordIsRefusedLikeAnyOtherCertificate) {
    testing_http::Reply challenge = testing_http::Reply::text("authentication required", 401);
    challenge.headers = {{"WWW-Authenticate", "Basic realm=\"authproxy\""}};
    startProxy(evLeaf(), challenge);
    open(request());
    ASSERT_TRUE(runUntil([&] { return ended(); })) << allLogs();
    ASSERT_EQ(context_->ends().size(), 1u);
    ASSERT_TRUE(context_->ends().front().error);
    EXPECT_EQ(context_->ends().front().error->code(), -999);
    // Both messages are expected from one request: the certificate passes first, then the password
    // challenge is turned down.
    EXPECT_TRUE(env_.log().contains("Verified this challenge is Corvane's EV SSL certificate"));
    EXPECT_TRUE(env_.log().contains("Failed to identify Corvane's EV certificate. Cancelling."));
    // Answering the challenge would have meant a second request with credentials, so a count of
    // one shows that none followed.
    EXPECT_EQ(proxy_->requestCount(), 1u) << "no credential was sent";
}

// Covers the path from the request to the returned attachments: the redirect is refused, its code
// is exchanged at the token server, and the answer becomes one item. The order of the attachments
// is part of what the host relies on.
TEST_F(SignInTest, ASuccessfulFlowReturnsOneItemOfThreeOrFourPlainTextAttachmentsInOrder) {
    struct Case {
        bool youTube;
        Value answer;
        std::vector<std::string> names;
    };
    // The video name needs both sides. In the first row the server sends it but the request did
    // not ask, and in the third the request asks but the answer lacks it, so both give three
    // attachments. Only the second row gives four.
    const std::vector<Case> cases{
        {false,
         Value::dictionary({{"access_token", kAccessToken},
                            {"refresh_token", kRefreshToken},
                            {"username", kUsername},
                            {"youtube_username", "ada-videos"}}),
         {"token", "refreshToken", "username"}},
        {true,
         Value::dictionary({{"access_token", kAccessToken},
                            {"refresh_token", kRefreshToken},
                            {"username", kUsername},
                            {"youtube_username", "ada-videos"}}),
         {"token", "refreshToken", "username", "youTubeUsername"}},
        {true,
         Value::dictionary({{"access_token", kAccessToken}, {"refresh_token", kRefreshToken}}),
         {"token", "refreshToken", "username"}},
    };
    for (const auto &c : cases) {
        startProxy();
        // Set before the redirect is played, since that navigation starts the exchange which reads
        // this answer.
        answerCodeWith(c.answer);
        open(request(c.youTube));
        ASSERT_TRUE(runUntil([&] { return pageLoaded() || ended(); })) << allLogs();
        // The code is taken from the address while the navigation is judged. Refusing it keeps the
        // redirect page from loading, and the exchange goes on separately.
        EXPECT_FALSE(navigateToRedirect(std::string("code=") + kCode + "&state=x"))
            << "the redirect never loads";
        ASSERT_TRUE(runUntil([&] { return ended(); }));
        ASSERT_EQ(context_->ends().size(), 1u);
        const auto &end = context_->ends().front();
        ASSERT_TRUE(end.completed) << (end.error ? end.error->description() : "");
        ASSERT_EQ(end.items.size(), 1u);
        std::vector<std::string> names;
        for (const auto &attachment : end.items.front().attachments) {
            names.push_back(attachment.name);
            EXPECT_EQ(attachment.typeIdentifier, "public.plain-text");
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(end.items.front().attachments[0].item.textOr(), kAccessToken);
        // The third row's answer contains no username at all, so the value there can only come
        // from the request.
        EXPECT_EQ(end.items.front().attachments[2].item.textOr(), kUsername)
            << "the asked-for name by default";
        // The token server lives through all the rows and keeps its earlier requests, so the
        // newest one is this row's exchange.
        const auto form = token_->requests().back().body;
        EXPECT_NE(form.find("grant_type=authorization_code"), std::string::npos);
        EXPECT_NE(form.find(std::string("code=") + kCode), std::string::npos);
        // The line about expiry may come after the end is recorded, so the run loop keeps turning
        // until it is there.
        ASSERT_TRUE(runUntil([&] { return env_.log().contains("with expired NO"); }));
    }
}

// Success without all the needed values must not reach the host as completed. Two ways lead there,
// and both have to give the extension's own error with code 1.
TEST_F(SignInTest, AnIncompleteSuccessIsCancelledWithCodeOne) {
    // A flow that ends YES without a refresh token, and the older page's account:// end without a
    // flow controller (YES with no response at all).
    startProxy();
    answerCodeWith(Value::dictionary({{"access_token", kAccessToken}, {"username", kUsername}}));
    open(request());
    ASSERT_TRUE(runUntil([&] { return pageLoaded() || ended(); }));
    navigateToRedirect(std::string("code=") + kCode);
    ASSERT_TRUE(runUntil([&] { return ended(); }));
    ASSERT_EQ(context_->ends().size(), 1u);
    ASSERT_TRUE(context_->ends().front().error);
    EXPECT_EQ(context_->ends().front().error->domain(), "com.corvane.Quintary");
    EXPECT_EQ(context_->ends().front().error->code(), 1);

    // A second open() brings a new context, so the count of one below belongs to this request
    // alone.
    open(request());
    ASSERT_TRUE(runUntil([&] { return pageLoaded() || ended(); }));
    // With the flow controller removed, the web view controller judges navigations alone: an
    // ordinary address is allowed, and one with the account scheme is refused and ends the
    // request.
    controller_->webViewController()->setAuthFlowDelegate(nullptr);
    EXPECT_TRUE(webView().fireNavigation({"https://127.0.0.1/next", "GET", {}},
                                         Lanthe::LegacyNavigationType::LinkClicked));
    EXPECT_FALSE(
        webView().fireNavigation({"account://done", "GET", {}}, Lanthe::LegacyNavigationType::Other));
    ASSERT_EQ(context_->ends().size(), 1u);
    EXPECT_FALSE(context_->ends().front().completed);
    ASSERT_TRUE(context_->ends().front().error);
    EXPECT_EQ(context_->ends().front().error->code(), 1);
    EXPECT_TRUE(env_.log().contains("KRN_OOPAWebViewController caught account:// redirect!"));
}

// Cancel is the one end tested here that carries no error, which lets the host tell a user's
// choice from a failure. The second half checks that whatever arrives later is ignored.
TEST_F(SignInTest, CancelEndsWithoutAnErrorAndOnlyOnce) {
    startProxy();
    open(request());
    ASSERT_TRUE(runUntil([&] { return pageLoaded() || ended(); }));
    ASSERT_TRUE(driver_.tap("Cancel").ok());
    ASSERT_EQ(context_->ends().size(), 1u);
    EXPECT_FALSE(context_->ends().front().completed);
    EXPECT_FALSE(context_->ends().front().error);
    EXPECT_TRUE(env_.log().contains("KRN_OOPAWebViewController: user tapped Cancel."));
    // A late provider answer and a second tap change nothing.
    navigateToRedirect(std::string("code=") + kCode);
    // The result is dropped on purpose: the late code may or may not be exchanged. The wait only
    // gives a late answer the chance to arrive before the ends are counted.
    runUntil([&] { return token_->requestCount() > 0; });
    driver_.pump();
    (void)driver_.tap("Cancel");
    // Still the one end from the first tap. A second would mean that the host had been answered
    // twice for one request.
    EXPECT_EQ(context_->ends().size(), 1u);
}

// The provider reports a refusal through the same redirect URI, with error in place of code. The
// flow ends inside the navigation call, so no wait follows.
TEST_F(SignInTest, TheProvidersErrorEndsTheFlowWithNo) {
    startProxy();
    open(request());
    ASSERT_TRUE(runUntil([&] { return pageLoaded() || ended(); }));
    EXPECT_FALSE(navigateToRedirect("error=access_denied"));
    ASSERT_EQ(context_->ends().size(), 1u);
    EXPECT_FALSE(context_->ends().front().completed);
    EXPECT_TRUE(context_->ends().front().error);
    // Without a code there is nothing to exchange, so the token server must stay untouched.
    EXPECT_EQ(token_->requestCount(), 0u);
}

// The request ends while open() is still running, which is why the checks follow without
// runUntil(). The proxy is started only so that the absence of connections can be counted.
TEST_F(SignInTest, ARequestWithoutAnInputItemIsCancelledWithCodeTwoBeforeAnyConnection) {
    startProxy();
    open(std::nullopt);
    ASSERT_EQ(context_->ends().size(), 1u);
    ASSERT_TRUE(context_->ends().front().error);
    EXPECT_EQ(context_->ends().front().error->domain(), "com.corvane.Quintary");
    EXPECT_EQ(context_->ends().front().error->code(), 2);
    // Connections are counted, not requests, so even a TLS handshake that led to no request would
    // be noticed.
    EXPECT_EQ(proxy_->connectionCount(), 0u);
}

// The fixture's constructor has written the settings, so they are removed after it and before
// open() reads them. The error comes from the flow, with code -1000, not from the extension's own
// small codes.
TEST_F(SignInTest, WithoutClientSettingsTheFlowEndsWithMinusThousandBeforeAnyConnection) {
    startProxy();
    (void)platform::files::removeItem(Kernwork::kKRNClientSettingsPath);
    open(request());
    ASSERT_EQ(context_->ends().size(), 1u);
    ASSERT_TRUE(context_->ends().front().error);
    EXPECT_EQ(context_->ends().front().error->code(), -1000);
    EXPECT_EQ(proxy_->connectionCount(), 0u);
}

TEST_F(SignInTest, AHidingFlowCoversTheWebViewWithASnapshotAndKeepsTheSpinner) {
    Kernwork::AuthFlowAnswers answers;
    answers.answersShouldHide = true;
    answers.hideWebView = true;
    // The answers are set before open(), so the flow has them when it is asked whether to hide the
    // page.
    Kernwork::testkit::setAuthFlowAnswers(answers);
    startProxy();
    open(request());
    ASSERT_TRUE(runUntil([&] { return pageLoaded() || ended(); }));
    auto &page = *controller_->webViewController();
    EXPECT_TRUE(page.hidingWebView());
    // Guards the back() below, which must not be called on an empty list.
    ASSERT_FALSE(webView().subviews().empty());
    // The last subview lies in front of the others, so this is the one that covers the page.
    const auto &cover = webView().subviews().back();
    EXPECT_EQ(cover->className(), "ImageView");
    // The cover fills the web view now, and the flexible width and height keep it filling the view
    // when that is resized.
    EXPECT_EQ(cover->frame(), webView().bounds());
    EXPECT_EQ(cover->autoresizingMask(),
              Panelry::kAutoresizingFlexibleWidth | Panelry::kAutoresizingFlexibleHeight);
    // The same call stops the spinner for a visible page. Here the user cannot see the page, so
    // the title must go on showing that work is under way.
    webView().finishLoad();
    EXPECT_TRUE(page.spinnerTitleView()->isAnimating()) << "a hidden page keeps the spinner";
}

// A page that fails to load is not the end of the request: the context stays open, so the user can
// still tap Cancel and the host gets no error.
TEST_F(SignInTest, AFailedPageOnlyStopsTheSpinner) {
    startProxy();
    open(request());
    ASSERT_TRUE(runUntil([&] { return pageLoaded() || ended(); }));
    webView().failLoad(platform::Error::make("NSURLErrorDomain", -1001, "timed out"));
    EXPECT_FALSE(controller_->webViewController()->spinnerTitleView()->isAnimating());
    EXPECT_TRUE(context_->ends().empty());
    EXPECT_TRUE(env_.log().contains(
        "KRN_OOPAWebViewController failed to load page with error: NSURLErrorDomain -1001"));
}

// The operations are called in process but pass through the same JSON handling as a remote
// driver's, so the replies have the form the host program reads.
TEST_F(SignInTest, TheDriverPlaysPagesOnTheVisibleWebView) {
    startProxy();
    open(request());
    ASSERT_TRUE(runUntil([&] { return pageLoaded() || ended(); }));
    // Writes the request as JSON, lets the server handle it and parses the reply. The value()
    // calls assume both conversions succeed, so pass only values that JSON can hold.
    auto answer = [&](const Value &request) {
        return platform::json::read(
                   Panelry::RemoteDriverServer::handle(platform::json::write(request).value(), driver_))
            .value();
    };
    // The first webFinish ends the open load and returns its address. The second finds nothing
    // loading and must report a failure.
    EXPECT_EQ(answer(Value::dictionary({{"op", "webFinish"}}))["text"].textOr(), providerPage());
    // value_or(true) makes a reply without a readable "ok" fail the check, so a malformed answer
    // does not pass for a refusal.
    EXPECT_FALSE(answer(Value::dictionary({{"op", "webFinish"}}))["ok"].asBool().value_or(true))
        << "nothing loading";
    auto next = answer(Value::dictionary(
        {{"op", "webNavigate"}, {"url", providerPage() + "/password"}, {"navigationType", 1}}));
    EXPECT_EQ(next["text"].textOr(), "allowed");
    // The redirect is refused as a page but still delivers its code, so the exchange runs and the
    // wait below sees the request complete.
    auto end = answer(Value::dictionary({{"op", "webNavigate"}, {"url", redirectURI() + "?code=" + kCode}}));
    EXPECT_EQ(end["text"].textOr(), "refused");
    // An operation without its url must be answered with a failure.
    EXPECT_FALSE(answer(Value::dictionary({{"op", "webNavigate"}}))["ok"].asBool().value_or(true));
    // Registering under a name already in use returns false, so a program adding its own
    // operations cannot replace tap.
    EXPECT_FALSE(Panelry::registerDriverOperation("tap", [](const Value &, Panelry::Driver &) {
        return platform::Result<std::string>(std::string());
    })) << "a built-in operation stays";
    ASSERT_TRUE(runUntil([&] { return ended(); }));
    EXPECT_TRUE(context_->ends().front().completed);
}

// A whole successful sign-in runs first, so every step that handles a secret has had its chance to
// log it. The two positive checks prove that the log was really captured before the absences are
// tested.
TEST_F(SignInTest, NoUserNameTokenOrQueryReachesTheLog) {
    startProxy();
    open(request(true));
    ASSERT_TRUE(runUntil([&] { return pageLoaded() || ended(); }));
    navigateToRedirect(std::string("code=") + kCode);
    ASSERT_TRUE(runUntil([&] { return ended(); }));
    const std::string logs = allLogs();
    // The log names the request's keys without their values, which is why the youTube request is
    // used: all three keys show.
    EXPECT_NE(
        logs.find(
            "KRNGoogleWebAuthServiceController extensionItem.userInfo {description, username, youTube}"),
        std::string::npos)
        << logs;
    // The newline closes the record right after the path. With a query such as ?login_hint= behind
    // it, the text would not match.
    EXPECT_NE(logs.find("Modified the URL: https://localhost:" + std::to_string(proxy_->port()) +
                        "/accounts.example/o/oauth2/auth\n"),
              std::string::npos)
        << logs;
    // The list holds the encoded user name and the parameter's name too, since a logged query
    // could show those without the plain address.
    for (const char *secret : {kUsername, "ada%40example.org", "login_hint", kAccessToken, kRefreshToken,
                               kCode, "client-secret-xyz"})
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
}

// Tests the title view alone, without a request. Sizes are compared with the label's measured
// size, so the test does not depend on the font's metrics.
TEST_F(SignInTest, TheSpinnerTitleSizesAroundItsLabelAndCentresBoth) {
    auto title = Quintary::KRN_OOPASpinnerTitle::make();
    EXPECT_EQ(title->frame().size.height, 22);
    title->setTitle("Sign in to Google");
    EXPECT_EQ(title->titleView().font().pointSize, 18);
    EXPECT_TRUE(title->titleView().font().bold);
    const Panelry::Size label = title->titleView().sizeThatFits({1000, 1000});
    const Panelry::Size fitting = title->sizeThatFits({1000, 1000});
    // The width is the label's plus 60: a label 100 wide asks for 160.
    EXPECT_EQ(fitting.width, label.width + 2 * 20 + 20);
    // The height does not fall below 20, so a low label still leaves room for the spinner.
    EXPECT_EQ(fitting.height, std::max(label.height, 20.0));
    // The odd height of 31 makes the rounding visible: centring something 20 high leaves 11, half
    // of that is 5.5, and floor gives 5.
    title->setFrame(Panelry::Rect::make(0, 0, fitting.width, 31));
    // Setting the frame alone may leave the layout pending, so it is forced before the subviews'
    // frames are read.
    title->layoutIfNeeded();
    EXPECT_EQ(title->spinner().frame().origin.y, std::floor((31 - 20) * 0.5));
    // The label starts 10 after the spinner's right edge, so it moves along if the spinner's
    // position or width changes.
    EXPECT_EQ(title->titleView().frame().origin.x, title->spinner().frame().maxX() + 10);
    EXPECT_EQ(title->titleView().frame().origin.y,
              std::floor((31 - title->titleView().frame().size.height) * 0.5));
}

} // namespace
} // namespace quintary_tests
