// The provider's sign-in flows: the authorisation URL, the redirect caught and its code exchanged.
#include <Kernwork/auth_flow.h>

#include "flow_hooks.h"

#include <dispatch/queue.h>

namespace Kernwork {

using platform::log::Level;

namespace detail {
AuthFlowAnswers &authFlowAnswers() {
    // One instance per process, returned by reference, so a change made through it is seen by
    // later calls of the flow.
    static AuthFlowAnswers answers;
    return answers;
}
} // namespace detail

namespace {

// Escaping everything outside the unreserved set keeps a value from splitting the query: "a b&c"
// becomes "a%20b%26c".
std::string encoded(const std::string &text) {
    return platform::percentEncode(text, platform::URLCharacterSet::unreserved());
}

// Whether `url` is the redirect URI (same scheme, authority and path; any query).
bool isRedirect(const std::string &url, const std::string &redirectURI) {
    // An empty redirect URI is a prefix of every string and would match each navigation, so it is
    // ruled out first. Searching backwards from position 0 tests the prefix only.
    if (redirectURI.empty() || url.rfind(redirectURI, 0) != 0)
        return false;
    // The prefix must end the URL or be followed by a query or fragment. With "app:/cb"
    // configured, "app:/cb?code=1" matches and "app:/cbx" does not. The comparison is exact, so a
    // difference in letter case also fails.
    return url.size() == redirectURI.size() || url[redirectURI.size()] == '?' ||
           url[redirectURI.size()] == '#';
}

platform::Error flowError(int64_t code, const std::string &text) {
    return platform::Error::make("com.corvane.Kernwork", code, text);
}

} // namespace

std::optional<std::string> queryValue(const platform::URL &url, const std::string &name) {
    if (!url.query())
        return std::nullopt;
    const std::string &query = *url.query();
    size_t start = 0;
    // Equality is allowed because a trailing "&" moves start to the query's size, where substr
    // still returns an empty item; the search then finds no further "&" and the loop ends.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        std::string item = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t equals = item.find('=');
        // The first matching field wins, and names are compared without decoding. A field without
        // "=" gives an empty value, which callers can tell apart from an absent field.
        if (item.substr(0, equals) == name) {
            std::string raw = equals == std::string::npos ? std::string() : item.substr(equals + 1);
            // Plus signs turn into spaces before percent-decoding, so an escaped plus survives:
            // "a+b%2Bc" reads as "a b+c".
            for (char &c : raw)
                if (c == '+')
                    c = ' ';
            return platform::percentDecode(raw);
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return std::nullopt;
}

std::shared_ptr<KRNGoogleAuthFlowController> KRNGoogleAuthFlowController::make() {
    return std::make_shared<KRNGoogleAuthFlowController>();
}

std::shared_ptr<KRNYouTubeAuthFlowController> KRNYouTubeAuthFlowController::make() {
    return std::make_shared<KRNYouTubeAuthFlowController>();
}

std::optional<platform::URL>
KRNGoogleAuthFlowController::authURLForUsername(const std::optional<std::string> &username) {
    // The name is kept as a fallback for the final result. Loading the client here is also what
    // lets webViewShouldStartLoad recognise the redirect later, so this call must come first.
    username_ = username;
    client_ = KRNGoogleClient::load();
    if (!client_) {
        KRNLog(Level::Error, "No client settings; the sign-in cannot start.");
        return std::nullopt;
    }
    // The "?" is appended unconditionally, so the configured authorisation URL must not carry a
    // query of its own.
    std::string text = client_->authorizationURL +
                       "?response_type=code&client_id=" + encoded(client_->clientID) +
                       "&redirect_uri=" + encoded(client_->redirectURI) + "&scope=" + encoded(client_->scope);
    if (username && !username->empty())
        text += "&login_hint=" + encoded(*username);
    return platform::URL::fromString(text);
}

platform::net::URLRequest KRNGoogleAuthFlowController::requestForAuthURL(const platform::URL &url) {
    platform::net::URLRequest request(url, platform::seconds(30));
    request.setCachePolicy(platform::net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    return request;
}

std::optional<bool> KRNGoogleAuthFlowController::webViewShouldStartLoad(Lanthe::LegacyWebView &,
                                                                        const Lanthe::URLRequest &request,
                                                                        Lanthe::LegacyNavigationType) {
    const AuthFlowAnswers &answers = detail::authFlowAnswers();
    if (!answers.answersShouldStart)
        return std::nullopt;
    // Until client settings are loaded no navigation can count as the redirect, and each one is
    // allowed.
    if (!client_ || !isRedirect(request.url, client_->redirectURI))
        return true;
    if (auto url = platform::URL::fromString(request.url))
        finishFromRedirect(*url);
    else
        complete(false, platform::Value(), flowError(3, "The redirect is no URL."));
    // The redirect is refused whatever the outcome, including a repeat that arrives while the code
    // is being exchanged.
    return false;
}

std::optional<bool> KRNGoogleAuthFlowController::shouldHideWebView(Lanthe::LegacyWebView &,
                                                                   const Lanthe::URLRequest &) {
    const AuthFlowAnswers &answers = detail::authFlowAnswers();
    if (!answers.answersShouldHide)
        return std::nullopt;
    return answers.hideWebView;
}

bool KRNGoogleAuthFlowController::webViewDidFinishLoad(Lanthe::LegacyWebView &) {
    return detail::authFlowAnswers().answersDidFinish;
}

void KRNGoogleAuthFlowController::finishFromRedirect(const platform::URL &redirect) {
    // The web view may ask about the redirect more than once. exchanging_ covers the time until
    // the answer and ended_ the time after it, so a code is sent only once.
    if (ended_ || exchanging_)
        return;
    auto code = queryValue(redirect, "code");
    // A non-empty code takes precedence over an error field. "?error=access_denied" fails with
    // that text, and a redirect with neither field fails with "no code".
    if (!code || code->empty()) {
        const std::string error = queryValue(redirect, "error").value_or("no code");
        KRNLog(Level::Notice, "The provider ended the sign-in with an error: " + error);
        complete(false, platform::Value(), flowError(1, "The provider refused the sign-in (" + error + ")."));
        return;
    }
    exchanging_ = true;
    auto session = platform::net::URLSession::sessionWithConfiguration(
        platform::net::URLSessionConfiguration::ephemeralSessionConfiguration());
    // A pending exchange does not keep the controller alive; if it is released first, the answer
    // is dropped and the completion is not called. shared_from_this requires an object owned by a
    // shared_ptr, as make provides.
    std::weak_ptr<KRNGoogleAuthFlowController> weak = shared_from_this();
    KRNSendTokenRequest(
        session, KRNAuthCodeExchangeRequest(*client_, *code),
        [weak, session](const KRNTokenResponse &response) {
            session->finishTasksAndInvalidate();
            // Moves to the main queue before touching the controller, so its flags and the
            // completion are handled there.
            platform::Queue::main()->async([weak, response] {
                auto self = weak.lock();
                if (!self)
                    return;
                // Cleared in the same block that goes on to call complete, so no other main-queue
                // work can start a second exchange in between.
                self->exchanging_ = false;
                KRNLog(Level::Debug, "auth code exchange got status " + response.statusText() + " error " +
                                         response.errorDescription());
                // A 200 answer without a token is also a failure. A 400 answer with a JSON body
                // carries no error object, so it is reported with code 2.
                if (!response.succeeded() || response.token.empty()) {
                    self->complete(false, platform::Value(),
                                   response.error.value_or(flowError(2, "The code exchange gave no token.")));
                    return;
                }
                platform::Value result = platform::Value::dictionary(
                    {{"token", response.token},
                     {"refreshToken", response.refreshToken},
                     {"username",
                      response.username.empty() ? self->username_.value_or("") : response.username}});
                if (self->videoService() && !response.youTubeUsername.empty())
                    result.set("youTubeUsername", response.youTubeUsername);
                self->complete(true, result, std::nullopt);
            });
        });
}

void KRNGoogleAuthFlowController::complete(bool success, const platform::Value &response,
                                           const std::optional<platform::Error> &error) {
    if (ended_)
        return;
    // Set before the callback runs, so a completion that re-enters the flow cannot trigger a
    // second one.
    ended_ = true;
    if (completion_)
        completion_(success, response, error);
}

} // namespace Kernwork
