// The sign-in extension in process: a loopback TLS proxy presenting a leaf the test describes, whose
// first answer sends the browser to the provider's page, a token endpoint answering the code
// exchange, the client settings pointing at both, and the principal controller in a key window with
// a local extension context.
#pragma once

#include "leaves.h"

#include <Quintary/service_controller.h>

#include <Kernwork/testing.h>
#include <Panelry/driver.h>
#include <Panelry/testing.h>

#include <testing/device_environment.h>
#include <testing/http/server.h>

#include <security/trust.h>

#include <dispatch/run_loop.h>
#include <foundation/files.h>
#include <foundation/json.h>
#include <foundation/plist.h>
#include <foundation/preferences.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quintary_tests {

using platform::Value;

// The @ matters to the log tests: in a URL this name becomes ada%40example.org, so both spellings
// have to be searched for.
inline constexpr const char *kUsername = "ada@example.org";
inline constexpr const char *kAccessToken = "ya29.signed-in-access-token";
inline constexpr const char *kRefreshToken = "1//signed-in-refresh-token";
inline constexpr const char *kCode = "auth-code-4711";

// A test normally calls startProxy(), then open(), then runUntil() to let the connection work, and
// plays the browser through webView(). The token server starts in the constructor because the
// provider's page, the redirect URI and the client settings are all built from its port.
class SignInTest : public ::testing::Test {
protected:
    // Declared first, so the preferences, files and log it provides exist before the servers start
    // and last until they and the controller are gone.
    testing_support::DeviceEnvironment env_;
    std::unique_ptr<testing_http::Server> token_;
    std::unique_ptr<testing_http::Server> proxy_;
    std::shared_ptr<ModulorLocalExtensionContext> context_;
    std::shared_ptr<Quintary::KRNGoogleWebAuthServiceController> controller_;
    std::shared_ptr<Panelry::Window> window_;
    Panelry::Driver driver_;

    SignInTest() {
        testing_http::Server::Options options;
        options.tls = true;
        // This has to run before the two calls below: the route is added to this server, and the
        // settings contain its port.
        token_ = testing_http::Server::start(options);
        answerCodeWith(Value::dictionary(
            {{"access_token", kAccessToken}, {"refresh_token", kRefreshToken}, {"username", kUsername}}));
        writeClientSettings();
    }

    // The proxy; its first answer is a 302 to the provider's page, unless `firstAnswer` is given.
    void startProxy(testing_http::TestCertificates::LeafDescription leaf = evLeaf(),
                    std::optional<testing_http::Reply> firstAnswer = std::nullopt) {
        testing_http::Server::Options options;
        options.tls = true;
        options.certificates = testing_http::TestCertificates::makeDescribed(leaf);
        // A test may call startProxy() again for another certificate. The new server is running
        // before the assignment destroys the old one, so the two have different ports and the
        // preference below must be written each time.
        proxy_ = testing_http::Server::start(options);
        proxy_->route("GET", "/accounts.example/o/oauth2/auth",
                      firstAnswer.value_or(testing_http::Reply::redirect(302, providerPage())));
        (void)platform::preferences::setValue(Quintary::kAuthProxyHostKey,
                                              Value("localhost:" + std::to_string(proxy_->port())),
                                              Quintary::kQuintaryDomain);
        // The setting has to be in place before open(), because showing the controller starts the
        // sign-in.
        platform::preferences::synchronize(Quintary::kQuintaryDomain);
    }
    // The page's address lies on the token server, but no route serves it. Tests compare the
    // address and report the load's end themselves through finishLoad() or failLoad().
    std::string providerPage() const {
        return "https://127.0.0.1:" + std::to_string(token_->port()) + "/signin";
    }
    // The same string goes into the client settings and into navigateToRedirect(), so the flow
    // recognises the navigation as its own redirect.
    std::string redirectURI() const {
        return "https://127.0.0.1:" + std::to_string(token_->port()) + "/oauth2callback";
    }

    // The constructor installs a complete answer. A test that needs another calls this again
    // before the code is exchanged.
    void answerCodeWith(const Value &answer, int status = 200) {
        token_->route("POST", "/o/oauth2/token",
                      testing_http::Reply::text(platform::json::write(answer).value(), status));
    }
    void writeClientSettings() {
        // The authorisation host is only a name here, reached through the proxy's path, while the
        // token URL points straight at the local server.
        Value settings = Value::dictionary({{"ClientID", "client-id-1"},
                                            {"ClientSecret", "client-secret-xyz"},
                                            {"RedirectURI", redirectURI()},
                                            {"Scope", "https://mail.example/scope"},
                                            {"AuthorizationURL", "https://accounts.example/o/oauth2/auth"},
                                            {"TokenURL", token_->url("/o/oauth2/token")},
                                            {"LegacyLoginURL", token_->url("/legacy")},
                                            {"AuthTokenURL", token_->url("/authtoken")}});
        (void)platform::files::createFolder("/Library/Kernwork");
        // ASSERT is allowed because this helper returns void, but it leaves only the helper: the
        // constructor that called it goes on.
        ASSERT_TRUE(platform::files::writeAtomically(
                        Kernwork::kKRNClientSettingsPath,
                        platform::plist::write(settings, platform::plist::Format::XML).value())
                        .ok());
    }

    // The extension as the host opens it, with `userInfo` as its one input item (none: no item).
    void open(std::optional<Value> userInfo) {
        // With no userInfo the list stays empty, which is different from an item whose userInfo is
        // empty.
        std::vector<ModulorExtensionItem> items;
        if (userInfo) {
            ModulorExtensionItem item;
            item.userInfo = *userInfo;
            items.push_back(item);
        }
        context_ = std::make_shared<ModulorLocalExtensionContext>(std::move(items));
        controller_ = Quintary::KRNGoogleWebAuthServiceController::make();
        // The context is set before the window shows the controller, because the request is read
        // once the view appears. Some requests have already ended when open() returns. A second
        // call replaces the context, so ends() counts the newest request only.
        controller_->setExtensionContext(context_);
        window_ = std::make_shared<Panelry::Window>();
        window_->setRootViewController(controller_);
        window_->makeKeyAndVisible();
        driver_.pump();
    }
    // The youTube key is added with the value false on purpose: its presence selects the video
    // flow, whatever it holds.
    static Value request(bool youTube = false) {
        Value info = Value::dictionary({{"description", "Sign in to Google"}, {"username", kUsername}});
        if (youTube)
            info.set("youTube", false);
        return info;
    }

    // Runs the main run loop (the connection's and the flow's work) until `done` holds.
    bool runUntil(const std::function<bool()> &done) {
        // Each pass returns after one handled source or 50 ms, so 2000 passes wait at most about
        // 100 seconds. The condition is evaluated again after the loop, so it must be cheap and
        // free of side effects.
        for (int pass = 0; pass < 2000 && !done(); ++pass)
            platform::RunLoop::main().runInMode(platform::RunLoop::kDefaultMode,
                                                std::chrono::milliseconds(50), true);
        return done();
    }
    bool ended() const { return !context_->ends().empty(); }
    // True once the web view has been given the provider's address. The load itself is still open
    // then, and the spinner keeps turning until a test calls finishLoad().
    bool pageLoaded() const {
        return controller_->webViewController()->webView()->request().url == providerPage();
    }
    Lanthe::LegacyWebView &webView() { return *controller_->webViewController()->webView(); }
    // The provider sends the browser to the redirect URI with `query`.
    bool navigateToRedirect(const std::string &query) {
        // The result tells whether the web view may load the address: false means the navigation
        // was refused.
        return webView().fireNavigation({redirectURI() + "?" + query, "GET", {}},
                                        Lanthe::LegacyNavigationType::FormSubmitted);
    }
    // Each record ends in a newline, so a test can search for text plus a newline to prove that
    // nothing follows it in the record.
    std::string allLogs() {
        std::string text;
        for (const auto &record : env_.log().records())
            text += record.sender + ": " + record.text + "\n";
        return text;
    }
};

} // namespace quintary_tests
