// The provider's flow controllers: the authorisation URL from the client settings with the login
// hint, the redirect caught and never loaded, the optional operations answered as a test sets.
#include <Kernwork/auth_flow.h>
#include <Kernwork/testing.h>

#include <Panelry/testing.h>

#include <testing/device_environment.h>

#include <foundation/files.h>
#include <foundation/plist.h>

#include <gtest/gtest.h>

namespace {

using platform::Value;

// Runs the provider's flow controllers against a client settings file that the fixture writes
// before each test body. Each test makes its own controller and calls it directly, handing it
// requests as a web view would and checking what it answers. The answers to the optional
// operations live outside the controllers, so a change to them reaches a controller that already
// exists; the reset registered through the testing header puts the defaults back.
class AuthFlowTest : public ::testing::Test {
protected:
    AuthFlowTest() {
        (void)platform::files::createFolder("/Library/Kernwork");
        // The spaces in the client id and scope make the URL test show that values survive being
        // written into a query and read back.
        Value settings = Value::dictionary({{"ClientID", "client id"},
                                            {"ClientSecret", "secret"},
                                            {"RedirectURI", "https://app.example/cb"},
                                            {"Scope", "mail profile"},
                                            {"AuthorizationURL", "https://accounts.example/o/auth"},
                                            {"TokenURL", "https://accounts.example/token"}});
        // A constructor cannot use the ASSERT macros, which return from the enclosing function, so
        // a failed write is recorded here and the test body still runs.
        EXPECT_TRUE(platform::files::writeAtomically(
                        Kernwork::kKRNClientSettingsPath,
                        platform::plist::write(settings, platform::plist::Format::XML).value())
                        .ok());
    }
    testing_support::DeviceEnvironment env_;
};

TEST_F(AuthFlowTest, TheAuthorisationURLCarriesTheClientAndTheLoginHint) {
    auto flow = Kernwork::KRNGoogleAuthFlowController::make();
    // A bare plus in a query is often read as a space, so getting this address back unchanged
    // needs the plus to be escaped.
    auto url = flow->authURLForUsername(std::string("ada+x@example.org"));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), "accounts.example");
    EXPECT_EQ(Kernwork::queryValue(*url, "client_id"), "client id");
    EXPECT_EQ(Kernwork::queryValue(*url, "redirect_uri"), "https://app.example/cb");
    EXPECT_EQ(Kernwork::queryValue(*url, "scope"), "mail profile");
    EXPECT_EQ(Kernwork::queryValue(*url, "login_hint"), "ada+x@example.org");
    EXPECT_EQ(Kernwork::queryValue(*url, "response_type"), "code");
    // Without a user name the hint must be absent: an empty hint would still be a present value
    // and fail this check.
    EXPECT_FALSE(Kernwork::queryValue(*flow->authURLForUsername(std::nullopt), "login_hint"));
    auto request = flow->requestForAuthURL(*url);
    EXPECT_EQ(request.cachePolicy(), platform::net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    EXPECT_EQ(request.timeoutInterval(), platform::seconds(30));

    (void)platform::files::removeItem(Kernwork::kKRNClientSettingsPath);
    // With the settings file gone, a new controller gives no URL at all, even though it has a user
    // name.
    EXPECT_FALSE(Kernwork::KRNYouTubeAuthFlowController::make()->authURLForUsername(std::string("ada")));
}

TEST_F(AuthFlowTest, TheRedirectEndsTheFlowOnceAndNeverLoads) {
    auto flow = Kernwork::KRNGoogleAuthFlowController::make();
    ASSERT_TRUE(flow->authURLForUsername(std::nullopt));
    std::vector<std::string> ends;
    // Each call adds an entry, so a second completion would show up as an extra element in the
    // final comparison.
    flow->setAuthFlowCompletion(
        [&](bool success, const Value &, const std::optional<platform::Error> &error) {
            ends.push_back(std::string(success ? "YES" : "NO") + (error ? " error" : ""));
        });
    auto webView = std::make_shared<Lanthe::LegacyWebView>(Panelry::Rect{});
    using Type = Lanthe::LegacyNavigationType;
    EXPECT_EQ(
        flow->webViewShouldStartLoad(*webView, {"https://accounts.example/signin", "GET", {}}, Type::Other),
        true);
    // This URL begins with the whole redirect URI, so a plain prefix comparison would wrongly
    // catch it.
    EXPECT_EQ(
        flow->webViewShouldStartLoad(*webView, {"https://app.example/cbx?code=1", "GET", {}}, Type::Other),
        true)
        << "only the redirect URI itself";
    // False keeps the page from loading; the error in the query makes the flow end without
    // success.
    EXPECT_EQ(flow->webViewShouldStartLoad(
                  *webView, {"https://app.example/cb?error=access_denied", "GET", {}}, Type::FormSubmitted),
              false);
    // A later redirect is still refused, but must not report a second end.
    EXPECT_EQ(flow->webViewShouldStartLoad(*webView, {"https://app.example/cb?error=again", "GET", {}},
                                           Type::Other),
              false);
    EXPECT_EQ(ends, (std::vector<std::string>{"NO error"}));
    EXPECT_TRUE(flow->ended());
}

TEST_F(AuthFlowTest, TheOptionalOperationsAnswerAsTheTestSets) {
    auto flow = Kernwork::KRNGoogleAuthFlowController::make();
    auto webView = std::make_shared<Lanthe::LegacyWebView>(Panelry::Rect{});
    const Lanthe::URLRequest page{"https://accounts.example/signin", "GET", {}};
    EXPECT_EQ(flow->webViewShouldStartLoad(*webView, page, Lanthe::LegacyNavigationType::Other), true);
    EXPECT_EQ(flow->shouldHideWebView(*webView, page), std::nullopt);
    EXPECT_TRUE(flow->webViewDidFinishLoad(*webView));
    // The flags are positional, in the order AuthFlowAnswers takes them. The same controller now
    // gives the opposite of its three earlier answers, so it must look them up on each call.
    Kernwork::testkit::setAuthFlowAnswers({false, true, true, false});
    EXPECT_EQ(flow->webViewShouldStartLoad(*webView, page, Lanthe::LegacyNavigationType::Other),
              std::nullopt);
    EXPECT_EQ(flow->shouldHideWebView(*webView, page), true);
    EXPECT_FALSE(flow->webViewDidFinishLoad(*webView));
}

} // namespace
