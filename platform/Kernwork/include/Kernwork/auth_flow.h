// The provider's sign-in flows as the web sign-in extension drives them (ACOOPAuthFlowDelegate):
// the authorisation URL for a user name, the request to load, and reading the end of the flow out
// of the pages the web view is asked to start.
//
// Invariants:
// - The flow completes at most once, on the main queue: YES with {"token", "refreshToken",
//   "username"[, "youTubeUsername"]} after the code on the redirect URI was exchanged, NO on the
//   redirect's "error", a failed exchange or missing client settings.
// - A navigation to the redirect URI is never loaded; its code goes only to the token endpoint.
// - The three optional operations answer none when the flow does not answer them (a test sets which).
#pragma once

#include <Kernwork/token.h>

#include <Lanthe/legacy_web_view.h>

#include <foundation/url.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Kernwork {

using AuthFlowCompletion = std::function<void(bool success, const platform::Value &response,
                                              const std::optional<platform::Error> &error)>;

class ACOOPAuthFlowDelegate {
public:
    virtual ~ACOOPAuthFlowDelegate() = default;
    virtual std::string className() const = 0;
    // The provider's authorisation URL (its query carries the user name as login hint); none
    // without client settings.
    virtual std::optional<platform::URL> authURLForUsername(const std::optional<std::string> &username) = 0;
    virtual platform::net::URLRequest requestForAuthURL(const platform::URL &url) = 0;
    virtual void setAuthFlowCompletion(AuthFlowCompletion completion) = 0;
    // Optional operations: none when not answered.
    virtual std::optional<bool> webViewShouldStartLoad(Lanthe::LegacyWebView &, const Lanthe::URLRequest &,
                                                       Lanthe::LegacyNavigationType) {
        return std::nullopt;
    }
    virtual std::optional<bool> shouldHideWebView(Lanthe::LegacyWebView &, const Lanthe::URLRequest &) {
        return std::nullopt;
    }
    // False when the operation is not answered.
    virtual bool webViewDidFinishLoad(Lanthe::LegacyWebView &) { return false; }
};

// Which optional operations the provider flows answer, and what they answer (a test sets it through
// Kernwork_testing; a fresh process answers should-start and did-finish and never hides).
struct AuthFlowAnswers {
    bool answersShouldStart = true;
    bool answersShouldHide = false;
    bool hideWebView = false;
    bool answersDidFinish = true;
};

class KRNGoogleAuthFlowController : public ACOOPAuthFlowDelegate,
                                    public std::enable_shared_from_this<KRNGoogleAuthFlowController> {
public:
    static std::shared_ptr<KRNGoogleAuthFlowController> make();
    std::string className() const override { return "KRNGoogleAuthFlowController"; }

    std::optional<platform::URL> authURLForUsername(const std::optional<std::string> &username) override;
    platform::net::URLRequest requestForAuthURL(const platform::URL &url) override;
    void setAuthFlowCompletion(AuthFlowCompletion completion) override {
        completion_ = std::move(completion);
    }
    std::optional<bool> webViewShouldStartLoad(Lanthe::LegacyWebView &, const Lanthe::URLRequest &request,
                                               Lanthe::LegacyNavigationType) override;
    std::optional<bool> shouldHideWebView(Lanthe::LegacyWebView &, const Lanthe::URLRequest &) override;
    bool webViewDidFinishLoad(Lanthe::LegacyWebView &) override;

    // Whether the flow has ended (completed once).
    bool ended() const { return ended_; }

protected:
    virtual bool videoService() const { return false; }

private:
    // The redirect URI's query: a code is exchanged, an error (or nothing) ends the flow with NO.
    void finishFromRedirect(const platform::URL &redirect);
    void complete(bool success, const platform::Value &response, const std::optional<platform::Error> &error);

    std::optional<KRNGoogleClient> client_;
    std::optional<std::string> username_;
    AuthFlowCompletion completion_;
    bool ended_ = false;
    bool exchanging_ = false;
};

// The video service's flow: the same exchange, and the answer's video-service user name.
class KRNYouTubeAuthFlowController : public KRNGoogleAuthFlowController {
public:
    static std::shared_ptr<KRNYouTubeAuthFlowController> make();
    std::string className() const override { return "KRNYouTubeAuthFlowController"; }

protected:
    bool videoService() const override { return true; }
};

// The value of a query field of `url` (percent-decoded), or none.
std::optional<std::string> queryValue(const platform::URL &url, const std::string &name);

} // namespace Kernwork
