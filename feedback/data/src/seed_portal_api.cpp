// PLRSeedPortalAPI: base addresses, address builders and the two login calls.
#include <PlumoraData/seed_portal_api.h>

#include <PlumoraData/deployment.h>
#include <PlumoraData/json_values.h>
#include <PlumoraData/portal_errors.h>

#include <net/cookies.h>

#include <foundation/clock.h>
#include <foundation/text.h>
#include <foundation/user_defaults.h>

namespace {

// Picks the portal base address for an environment. Development takes its host from user defaults,
// so it gives nullopt when no host is stored or PLRAcceptablePortalURL() turns it down. An
// environment without its own case falls through to production.
std::optional<platform::URL> baseForEnvironment(PLREnvironment environment) {
    PLRDeployment deployment = PLRDeployment::current();
    switch (environment) {
    case PLREnvironmentInternalProduction:
        return deployment.internalProductionPortalURL;
    case PLREnvironmentStaging:
        return deployment.stagingPortalURL;
    case PLREnvironmentDevelopment: {
        PLRSharedConstants::initialize();
        auto host = platform::UserDefaults::standard().stringForKey(PLRDevelopmentHostKey);
        return host ? PLRAcceptablePortalURL(*host) : std::nullopt;
    }
    default:
        return deployment.productionPortalURL;
    }
}

// Staging and development share the staging token host and the test submissions host, even when
// development's portal base is a host from user defaults.
bool usesTestHosts(PLREnvironment environment) {
    return environment == PLREnvironmentStaging || environment == PLREnvironmentDevelopment;
}

// "<scheme>://<host>[:port]<path>?<query>" on the host of `origin`.
std::optional<platform::URL> onHostOf(const std::optional<platform::URL> &origin, std::string_view path,
                                      std::string_view query) {
    // Scheme and host are both required, since they are dereferenced just below. Only scheme, host
    // and port are taken from the origin and its own path is dropped: an origin with port 8443 and
    // path /a, given path /b and query c=1, ends in :8443/b?c=1. The query is added as it stands,
    // so callers pass text that needs no further encoding.
    if (!origin || !origin->scheme() || !origin->host())
        return std::nullopt;
    std::string text = *origin->scheme() + "://" + *origin->host();
    if (origin->port())
        text += ":" + std::to_string(*origin->port());
    text += path;
    text += "?";
    text += query;
    return PLRAcceptablePortalURL(text);
}

std::optional<platform::URL> appending(const std::optional<platform::URL> &base,
                                       const std::string &components) {
    // A missing base passes through as nullopt, so one unusable environment address makes the
    // addresses built on it nullopt too. The request methods check for that before they send.
    if (!base)
        return std::nullopt;
    return PLRAcceptablePortalURL(base->appendingPathComponent(components));
}

platform::Error notAParticipant() { return platform::Error(PLRErrorDomain, PLRPortalErrorNotAParticipant); }

} // namespace

// The base address is worked out once, here, so a development host changed in user defaults later
// does not move an existing object. The default client carries the JSON calls and the background
// client carries the archive uploads.
PLRSeedPortalAPI::PLRSeedPortalAPI(PLREnvironment environment,
                                   std::shared_ptr<Stratyx::ManagedObjectContext> managedObjectContext)
    : context_(std::move(managedObjectContext)), httpClient_(PLRHTTPClient::make(PLRHTTPClientTypeDefault)),
      backgroundClient_(PLRHTTPClient::make(PLRHTTPClientTypeBackground)), environment_(environment),
      sprantleBase_(baseForEnvironment(environment)) {
    // The order matters: the feedback address extends the portal address, giving <base>/sp and
    // then <base>/sp/feedback.
    seedPortalURL_ = appending(sprantleBase_, "sp");
    feedbackURL_ = appending(seedPortalURL_, "feedback");
}

std::optional<platform::URL> PLRSeedPortalAPI::loginWithDSURL() const {
    return appending(seedPortalURL_, "login/with_ds");
}

std::optional<platform::URL> PLRSeedPortalAPI::loginWithTokenURL() const {
    return appending(seedPortalURL_, "login/with_token");
}

// Builds the project list address with its filters in the query. With all three arguments true it
// ends in s1=1.is_public.eq~true&s2=1.is_closed.eq~true, followed by &s3=1.tech.eq~velomar unless
// the user default checked below is set.
std::optional<platform::URL> PLRSeedPortalAPI::projectsURLIncludingClosed(bool includingClosed,
                                                                          bool includingPublic,
                                                                          bool includingVelomarOnly) const {
    if (!feedbackURL_)
        return std::nullopt;
    std::string text = feedbackURL_->absoluteString();
    text += std::string("/projects.json?s1=1.is_public.eq~") + (includingPublic ? "true" : "false") +
            "&s2=1.is_closed.eq~" + (includingClosed ? "true" : "false");
    PLRSharedConstants::initialize();
    // The user default wins over the argument: when it is true, the s3 filter is left out even if
    // the caller asked for it.
    if (!platform::UserDefaults::standard().boolForKey(PLROrriskProjectsKey) && includingVelomarOnly)
        text += "&s3=1.tech.eq~velomar";
    return PLRAcceptablePortalURL(text);
}

std::optional<platform::URL> PLRSeedPortalAPI::projectDetailsURLForID(int64_t projectID) const {
    return appending(feedbackURL_, "projects/" + std::to_string(projectID) + "/plr_details.json");
}

std::optional<platform::URL> PLRSeedPortalAPI::bugFormURLForID(int64_t bugFormID) const {
    return appending(feedbackURL_, "forms/" + std::to_string(bugFormID) + ".json");
}

std::optional<platform::URL> PLRSeedPortalAPI::formResponseURLForID(int64_t responseID) const {
    return appending(feedbackURL_, "form_responses/" + std::to_string(responseID) + ".json");
}

std::optional<platform::URL> PLRSeedPortalAPI::createResponseURLForBugFormID(int64_t bugFormID) const {
    return appending(feedbackURL_, "forms/" + std::to_string(bugFormID) + "/form_responses/start.json");
}

std::optional<platform::URL> PLRSeedPortalAPI::formResponsePutAnswersURLForID(int64_t responseID) const {
    return appending(feedbackURL_, "form_responses/" + std::to_string(responseID) + "/answers.json");
}

// Question 7 with answer 9 gives questions/7/answers/9.json under the feedback address.
std::optional<platform::URL> PLRSeedPortalAPI::updateAnswerURLForQuestionID(int64_t questionID,
                                                                            int64_t answerID) const {
    return appending(feedbackURL_, "questions/" + std::to_string(questionID) + "/answers/" +
                                       std::to_string(answerID) + ".json");
}

// The arguments come in the opposite order to the path: response 5 of form 3 gives
// forms/3/form_responses/5.json. Both are int64_t, so the compiler will not notice a swap.
std::optional<platform::URL> PLRSeedPortalAPI::formResponseUpdateURLForID(int64_t responseID,
                                                                          int64_t bugFormID) const {
    return appending(feedbackURL_, "forms/" + std::to_string(bugFormID) + "/form_responses/" +
                                       std::to_string(responseID) + ".json");
}

// Starts from the shared constants' portal address instead of seedPortalURL_, the member the login
// addresses are built on.
std::optional<platform::URL> PLRSeedPortalAPI::announcementAcknowledgementURL() const {
    return appending(PLRSharedConstants::seedPortalURL(), "acknowledgements");
}

// Sits on the portal host but outside the /sp path, so it is built from the deployment's address
// and not from feedbackURL_. Here the response ID travels in the query.
std::optional<platform::URL> PLRSeedPortalAPI::formResponseTokenURLForID(int64_t responseID) const {
    PLRDeployment deployment = PLRDeployment::current();
    return onHostOf(usesTestHosts(environment_) ? deployment.stagingPortalURL
                                                : deployment.productionPortalURL,
                    "/filer/get_token", "Form_Response_ID=" + std::to_string(responseID));
}

std::optional<platform::URL> PLRSeedPortalAPI::filerURL() const {
    PLRDeployment deployment = PLRDeployment::current();
    return onHostOf(usesTestHosts(environment_) ? deployment.testSubmissionsURL
                                                : deployment.productionSubmissionsURL,
                    "/CusSeedSub/submit", "version=1");
}

// Turns a login reply into the device token and participant ID. A reply that is no dictionary,
// lacks the token or has no usable participant ID ends in the same not-a-participant error, so
// callers cannot tell these cases apart.
platform::Result<std::pair<std::string, int64_t>>
PLRSeedPortalAPI::loginFromReply(const platform::Value &reply) {
    if (!reply.isDictionary())
        return notAParticipant();
    auto token = PLRJSONText(reply, "token");
    if (!token)
        return notAParticipant();
    // Only an integer or its decimal text identifies the participant; anything else would store a
    // device token under no usable account.
    std::optional<int64_t> participant;
    // The number 12 and the text "12" both give participant 12. A value of another kind, such as
    // 12.5, leaves the ID unset and the login fails below.
    if (const platform::Value *id = reply.find("participant_id")) {
        if (id->isInteger())
            participant = id->asInt64();
        else if (id->isText())
            participant = platform::parseInt64(*id->asText());
    }
    if (!participant)
        return notAParticipant();
    return std::make_pair(*token, *participant);
}

void PLRSeedPortalAPI::seedPortalLoginWithDSCookie(const std::string &ssoToken, LoginHandler success,
                                                   PLRErrorHandler error) {
    auto url = loginWithDSURL();
    if (!url) {
        PLRHTTPClient::failUnsupportedURL("", std::move(error));
        return;
    }
    platform::net::URLRequest request(*url);
    request.setHTTPMethod("POST");
    platform::net::HTTPCookie cookie;
    cookie.name = PLRSharedConstants::DSCookieName();
    // In a Cookie header a raw ';' ends the value, so the token is percent-encoded before it goes
    // in.
    cookie.value = PLRStringByPercentEncodingForHTTP(ssoToken);
    cookie.domain = PLRDeployment::current().cookieDomain;
    cookie.hostOnly = false;
    cookie.path = "/";
    cookie.secure = true;
    // The lifetime is in seconds and counts from the moment of this call, so the cookie has to be
    // built anew for each login.
    cookie.expiresDate =
        platform::Date{platform::Clock::now().secondsSinceReferenceDate + double(PLRDSCookieLifetimeSeconds)};
    // The ticket travels in this request only; it never enters the cookie store.
    for (const auto &[name, value] : platform::net::HTTPCookie::requestHeaderFieldsWithCookies({cookie}))
        request.addValue(value, name);
    // The error handler is copied into the reply lambda and not moved, because it is needed twice:
    // the client gets it for a failed request, and the lambda calls it when a reply arrives but
    // holds no valid login.
    httpClient_->jsonForURLRequest(
        std::move(request),
        [success = std::move(success), error](const platform::Value &reply) {
            auto login = loginFromReply(reply);
            if (!login.ok()) {
                if (error)
                    error(login.error());
                return;
            }
            if (success)
                success(login->first, login->second);
        },
        error);
}

// Logs in with a token from an earlier login, sent as a JSON body. Unlike the cookie login, it
// hands the reply's raw data to the caller without parsing it.
void PLRSeedPortalAPI::seedPortalLoginWithDeviceToken(const std::string &deviceToken, PLRDataHandler success,
                                                      PLRErrorHandler error) {
    auto url = loginWithTokenURL();
    if (!url) {
        PLRHTTPClient::failUnsupportedURL("", std::move(error));
        return;
    }
    httpClient_->postToURL(*url,
                           platform::Value::dictionary({{"device_token", platform::Value(deviceToken)}}),
                           PLRParameterEncodingJSON, std::move(success), std::move(error));
}
