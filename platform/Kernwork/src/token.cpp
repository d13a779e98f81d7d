// Token requests as form posts and their JSON answers.
#include <Kernwork/token.h>

#include <foundation/json.h>
#include <foundation/url.h>

#include <utility>
#include <vector>

namespace Kernwork {

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

platform::net::URLRequest formPost(const std::string &endpoint, const Fields &fields) {
    auto url = platform::URL::fromString(endpoint);
    // An endpoint that is no URL makes a request the session fails at once.
    platform::net::URLRequest request(url.value_or(platform::URL::fileURL("/dev/null")),
                                      platform::seconds(30));
    request.setHTTPMethod("POST");
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    std::string body;
    // Names and values are both escaped, so the "&" and "=" added here are the only separators. A
    // field "code" with value "4/x" is written as "code=4%2Fx", and a space becomes "%20" instead
    // of a plus.
    for (const auto &[name, value] : fields)
        body += (body.empty() ? "" : "&") +
                platform::percentEncode(name, platform::URLCharacterSet::unreserved()) + "=" +
                platform::percentEncode(value, platform::URLCharacterSet::unreserved());
    request.setHTTPBody(platform::Data(body.begin(), body.end()));
    return request;
}

} // namespace

// Failures are checked from the outside in: transport, size, then format. Each returns early with
// the status kept and the text fields empty, so even a 200 with a broken body does not count as
// succeeded.
KRNTokenResponse KRNTokenResponse::parse(const platform::Data &body, int statusCode,
                                         const std::optional<platform::Error> &error) {
    KRNTokenResponse response;
    response.statusCode = statusCode;
    if (error) {
        response.error = error;
        return response;
    }
    // Exactly 1,048,576 bytes is still accepted; one more is refused before any parsing.
    if (body.size() > kKRNMaxAnswerBytes) {
        response.error = platform::Error::make("com.corvane.Kernwork", 2, "the answer is larger than 1 MiB");
        return response;
    }
    auto value = platform::json::read(body);
    if (!value.ok() || !value->isDictionary()) {
        response.error = platform::Error::make("com.corvane.Kernwork", 1, "the answer is no JSON object");
        return response;
    }
    response.token = (*value)["access_token"].textOr();
    response.refreshToken = (*value)["refresh_token"].textOr();
    response.code = (*value)["code"].textOr();
    // A provider error in a well-formed body fills only this text and leaves the error object
    // empty, so such an answer fails through its status in succeeded.
    response.errorText = (*value)["error"].textOr();
    response.username = (*value)["username"].textOr();
    response.youTubeUsername = (*value)["youtube_username"].textOr();
    return response;
}

std::string KRNTokenResponse::statusText() const { return std::to_string(statusCode); }

// A local error takes precedence over the provider's text. Only its domain and code are given, not
// its message, and "(null)" stands for neither being present.
std::string KRNTokenResponse::errorDescription() const {
    if (error)
        return error->domain() + " " + std::to_string(error->code());
    return errorText.empty() ? std::string("(null)") : errorText;
}

platform::net::URLRequest KRNRefreshGrantRequest(const KRNGoogleClient &client,
                                                 const std::string &refreshToken) {
    return formPost(client.tokenURL, {{"grant_type", "refresh_token"},
                                      {"client_id", client.clientID},
                                      {"client_secret", client.clientSecret},
                                      {"refresh_token", refreshToken}});
}

platform::net::URLRequest KRNLegacyTokenExchangeRequest(const KRNGoogleClient &client,
                                                        const std::string &legacyToken,
                                                        const std::string &username,
                                                        const std::string &password) {
    // The password travels in the form body, so the request body must stay out of the log. Unlike
    // the grants sent to the token URL, this form carries no client identifier or secret.
    return formPost(client.legacyLoginURL,
                    {{"client_token", legacyToken}, {"username", username}, {"password", password}});
}

platform::net::URLRequest KRNAuthTokenExchangeRequest(const KRNGoogleClient &client,
                                                      const std::string &authToken) {
    // Identifies the client by its identifier alone; the secret is not part of this form.
    return formPost(client.authTokenURL,
                    {{"auth_token", authToken}, {"client_id", client.clientID}, {"scope", client.scope}});
}

platform::net::URLRequest KRNAuthCodeExchangeRequest(const KRNGoogleClient &client, const std::string &code) {
    // OAuth requires the redirect URI here to equal the one in the authorisation request. Both are
    // taken from the same client settings, so change them together.
    return formPost(client.tokenURL, {{"grant_type", "authorization_code"},
                                      {"code", code},
                                      {"client_id", client.clientID},
                                      {"client_secret", client.clientSecret},
                                      {"redirect_uri", client.redirectURI}});
}

void KRNSendTokenRequest(const platform::net::URLSessionRef &session, platform::net::URLRequest request,
                         std::function<void(const KRNTokenResponse &)> completion) {
    auto task = session->dataTaskWithRequest(
        std::move(request),
        [completion = std::move(completion)](
            const platform::Data &body, const std::shared_ptr<const platform::net::HTTPURLResponse> &response,
            const std::optional<platform::Error> &error) {
            // Without an HTTP response the status becomes 0, which can never pass the check for
            // 200.
            completion(KRNTokenResponse::parse(body, response ? response->statusCode() : 0, error));
        });
    // Session tasks are created suspended; without this call the request would not be sent and the
    // completion would never run.
    task->resume();
}

} // namespace Kernwork
