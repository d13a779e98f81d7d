// The service protocol against the sign-on stand-in on the virtual clock: time-outs, the retry
// budget, reply checks and error mapping, key rotation, the foreground relaunch and server trust.
#include "zflow_fixture.h"

#include <ZTMDeployment.h>
#include <ZTMHTTPAuthenticationHandler.h>
#include <ZTMProvisionManager.h>

#include <foundation/plist.h>
#include <foundation/preferences.h>

using platform::Error;
using testing_signon::Endpoint;
using testing_signon::KeyId;
using testing_signon::Script;

namespace {

class ZFlowProtocolTest : public ZFlowTest {
protected:
    // The one authentication handler running in the pool.
    std::shared_ptr<ZTMHTTPAuthenticationHandler> runningAuthentication() {
        // Other handler kinds in the pool are passed over. The result is null once no
        // authentication runs, so callers assert it first.
        for (const auto &h : controller()->handlers())
            if (auto auth = std::dynamic_pointer_cast<ZTMHTTPAuthenticationHandler>(h))
                return auth;
        return nullptr;
    }
    // A connection failure as the invocation reports it, `after` seconds into the current try.
    void failCurrentTry(int64_t code, double after) {
        // Holding the handler and its invocation here keeps both alive while the failure is
        // delivered, even if the handler starts another try or leaves the pool.
        auto handler = runningAuthentication();
        ASSERT_TRUE(handler);
        // The clock moves before the failure is delivered, so the handler sees these seconds as
        // spent when it decides on another try.
        platform::Clock::advance(platform::seconds(after));
        auto invocation = handler->methodInvocation();
        ASSERT_TRUE(invocation);
        handler->didFailWithError(*invocation, Error(platform::kURLErrorDomain, code));
    }
    // An empty result means the request ended with a ticket. If no end arrives, the made-up error
    // with code 0 is returned, so a silent request is not mistaken for a success. Ends already
    // recorded count, so a test that sends several requests clears the host's lists in between.
    std::optional<Error> endError() {
        if (!pumpUntilEnds(1) || host->responses.empty())
            return Error("none", 0);
        return host->responses.back()->error();
    }
    // The reply of a verification request, through the handler alone.
    std::pair<std::optional<ZTMHTTPHandler::Response>, std::optional<Error>> verify() {
        // This request bypasses the entry object and the handler pool, so what comes back is the
        // handler's own answer. Callers script the Validate reply beforehand, which decides the
        // outcome whatever the token is.
        auto r = ZTMRequest::ticketVerificationRequest();
        r->setAppID(testing_signon::demoApplication().appID);
        r->setAppIDKey(testing_signon::demoApplication().appIDKey);
        r->setToken(std::string("ZTMTKNAAAA"));
        auto handler = ZTMHTTPTicketVerificationHandler::handlerWithRequest(r);
        // A handler made directly has no address yet, so it is taken from the controller's
        // settings.
        handler->setAddress(
            controller()->settings()->verifyTicketURLStringForRealm(std::string("PRODUCTION")));
        std::pair<std::optional<ZTMHTTPHandler::Response>, std::optional<Error>> out;
        bool done = false;
        // Set before the launch so that the answer cannot be missed. The flag goes up after the
        // pair is stored, so once done is true the result is complete.
        handler->setCompletionBlock([&](const auto &response, const auto &error) {
            out = {response, error};
            done = true;
        });
        handler->launchMethodInvocation();
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return out;
    }
};

} // namespace

TEST_F(ZFlowProtocolTest, TimeOutBelowOneSecondOrAbsentIsSixty) {
    auto release = std::make_shared<testing_http::Release>();
    // Three held replies, one for each case below: no answer arrives, and each request is still
    // running when its time-out is read.
    standin->script(Endpoint::Authenticate, Script::held(release), 3);
    // 0.5 is below one second and becomes 60, an unset value becomes 60 too, and 30 is used as
    // given.
    for (auto [given, used] :
         {std::pair<std::optional<double>, double>{0.5, 60}, {std::nullopt, 60}, {30.0, 30}}) {
        auto r = request();
        r->setServerResponseTimeout(given);
        zenthra->authenticateWithRequest(r, std::string("demo-password"));
        // No pumping is needed: the handler and its invocation exist as soon as the call returns.
        auto handler = runningAuthentication();
        ASSERT_TRUE(handler);
        ASSERT_TRUE(handler->methodInvocation());
        EXPECT_EQ(handler->methodInvocation()->timeout(), used);
        // The case is ended before the next begins. runningAuthentication returns the first match
        // in the pool, so an older handler left there would be measured instead.
        handler->cancelMethodInvocation();
    }
    release->release();
}

TEST_F(ZFlowProtocolTest, ThreeHostNotFoundTriesThenOneNetworkError) {
    auto release = std::make_shared<testing_http::Release>();
    standin->script(Endpoint::Authenticate, Script::held(release), 3);
    zenthra->authenticateWithRequest(request(), std::string("demo-password"));
    for (size_t attempt = 1; attempt <= 3; ++attempt) {
        // The count runs over the whole test, so attempt 2 waits for the second request. Failing
        // before it is out would hit the wrong try.
        ASSERT_TRUE(standin->waitForRequests(Endpoint::Authenticate, attempt));
        EXPECT_TRUE(host->responses.empty());
        // Host not found is a connection error worth another try. Three tries of 2 seconds use 6
        // of the default 60, so it is the number of tries that ends the request and not the time.
        failCurrentTry(-1003, 2);
    }
    auto error = endError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kZTMErrorNetwork);
    EXPECT_EQ(standin->requestCount(Endpoint::Authenticate), 3u);
    EXPECT_EQ(host->responses.size(), 1u);
    // Three tries are the first one plus two retries, so the log numbers them 1 and 2 and there is
    // no third line.
    EXPECT_EQ(capture().count("Re-try perform authentication with attempt - 1"), 1u);
    EXPECT_EQ(capture().count("Re-try perform authentication with attempt - 2"), 1u);
    // Every try carried its own envelope.
    auto requests = standin->requests();
    ASSERT_EQ(requests.size(), 3u);
    // Equal bodies would mean the retry had resent the old envelope instead of sealing a new one.
    EXPECT_NE(requests[0].body, requests[1].body);
    release->release();
}

TEST_F(ZFlowProtocolTest, TooManyRedirectsIsNotRetried) {
    auto release = std::make_shared<testing_http::Release>();
    standin->script(Endpoint::Authenticate, Script::held(release));
    zenthra->authenticateWithRequest(request(), std::string("demo-password"));
    ASSERT_TRUE(standin->waitForRequests(Endpoint::Authenticate, 1));
    // No time is used and two tries are left, so the error code alone stops the request. It also
    // maps to the general error and not to the network one.
    failCurrentTry(-1007, 0);
    auto error = endError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kZTMErrorGeneral);
    EXPECT_EQ(standin->requestCount(Endpoint::Authenticate), 1u);
    release->release();
}

TEST_F(ZFlowProtocolTest, NoSecondTryWithLessThanASecondLeft) {
    auto release = std::make_shared<testing_http::Release>();
    standin->script(Endpoint::Authenticate, Script::held(release));
    auto r = request();
    r->setServerResponseTimeout(10.0);
    zenthra->authenticateWithRequest(r, std::string("demo-password"));
    ASSERT_TRUE(standin->waitForRequests(Endpoint::Authenticate, 1));
    // 9.5 of the 10 seconds are gone, leaving 0.5, which is too little for another try. The same
    // error after 2 seconds of 60 is retried in the test above.
    failCurrentTry(-1003, 9.5);
    auto error = endError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kZTMErrorNetwork);
    EXPECT_EQ(standin->requestCount(Endpoint::Authenticate), 1u);
    release->release();
}

TEST_F(ZFlowProtocolTest, AHeldReplyPastTheTimeOutIsANetworkError) {
    auto release = std::make_shared<testing_http::Release>();
    standin->script(Endpoint::Authenticate, Script::held(release));
    auto r = request();
    r->setServerResponseTimeout(30.0);
    zenthra->authenticateWithRequest(r, std::string("demo-password"));
    ASSERT_TRUE(standin->waitForRequests(Endpoint::Authenticate, 1));
    // One second past the limit of 30. The time-out is then delivered while endError pumps, and as
    // the whole budget is spent there is no second request.
    platform::Clock::advance(platform::seconds(31));
    auto error = endError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kZTMErrorNetwork);
    EXPECT_EQ(standin->requestCount(Endpoint::Authenticate), 1u);
    release->release();
}

TEST_F(ZFlowProtocolTest, AnUnreachableServiceIsANetworkError) {
    // Here the connection itself fails, with no error injected by the test. The number of tries is
    // left open; the single code and text the host gets are what count.
    standin->refuseConnections();
    zenthra->authenticateWithRequest(request(), std::string("demo-password"));
    auto error = endError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kZTMErrorNetwork);
    EXPECT_EQ(error->localizedDescription(), kZTMTextOops);
}

TEST_F(ZFlowProtocolTest, ServiceErrorsMapToLibraryCodes) {
    // code and description are what the host sees; underlyingCode is the code of the error wrapped
    // inside.
    struct Case {
        Script script;
        int64_t code;
        int64_t underlyingCode;
        std::string description;
    };
    // Wrong credentials, wrong clock and disabled account keep the service's number underneath:
    // -20101 arrives as kZTMErrorWrongCredentials around -20101. Password reset and the plain HTTP
    // 500 carry the library's own code at both levels. The service's text "x" in the first case
    // gives way to the library's text.
    const std::vector<Case> cases{
        {Script::serviceError(-20101, "x"), kZTMErrorWrongCredentials, -20101, kZTMTextWrongCredentials},
        {Script::serviceError(-20105), kZTMErrorPasswordReset, kZTMErrorPasswordReset, kZTMTextPasswordReset},
        {Script::serviceError(-21096), kZTMErrorWrongClock, -21096, kZTMTextWrongClock},
        {Script::serviceError(-20209), kZTMErrorAccountDisabled, -20209, kZTMTextAccountDisabled},
        {Script::httpStatus(500, "oops"), kZTMErrorGeneral, kZTMErrorGeneral, kZTMTextOops},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        // Without clearing both lists, endError would find the end of the previous case and return
        // its error at once.
        host->responses.clear();
        host->calls.clear();
        standin->script(Endpoint::Authenticate, c.script);
        zenthra->authenticateWithRequest(request(), std::string("demo-password"));
        auto error = endError();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->localizedDescription(), c.description);
        ASSERT_TRUE(error->underlyingError());
        EXPECT_EQ(error->underlyingError()->code(), c.underlyingCode);
    }
    auto wrong = host->responses.back();
    (void)wrong;
}

TEST_F(ZFlowProtocolTest, AnUnknownServiceCodeCarriesTheServiceMessage) {
    // A code the library has no text for is general, and the service's own message and reason are
    // passed on, unlike the known codes, whose text the library replaces.
    standin->script(Endpoint::Validate, Script::serviceError(-12345, "x", "why"));
    auto [response, error] = verify();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kZTMErrorGeneral);
    EXPECT_EQ(error->localizedDescription(), "x");
    EXPECT_EQ(error->failureReason(), "why");
    EXPECT_EQ(error->underlyingError()->domain(), ZTMHTTPHandler::kHTTPServerErrorDomain);
}

TEST_F(ZFlowProtocolTest, EmptyResponseIsMalformedForAuthenticationOnly) {
    standin->script(Endpoint::Validate, Script::emptyResponse());
    auto [response, verifyError] = verify();
    EXPECT_FALSE(verifyError);
    // The response is there but holds nothing, and for a verification that is a success: no error
    // code means no error.
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->empty());

    standin->script(Endpoint::Authenticate, Script::emptyResponse());
    zenthra->authenticateWithRequest(request(), std::string("demo-password"));
    auto error = endError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kZTMErrorGeneral);
    ASSERT_TRUE(error->underlyingError());
    // The same reply fails an authentication, which has no ticket to return. The malformed text is
    // the reason of the underlying error; the outer error has just the general code.
    EXPECT_EQ(error->underlyingError()->failureReason(), kZTMTextMalformedResponse);
    EXPECT_EQ(error->underlyingError()->localizedDescription(), kZTMTextOops);
}

TEST_F(ZFlowProtocolTest, UnreadableAndRootlessRepliesAreRefused) {
    standin->script(Endpoint::Validate, Script::notPlist());
    auto [r1, notPlist] = verify();
    ASSERT_TRUE(notPlist);
    // A body that cannot be parsed gets this code, while a body that parses but has no usable
    // Response dictionary gets the general code and the malformed reason below.
    EXPECT_EQ(notPlist->code(), kZTMErrorCannotVerifyToken);
    EXPECT_NE(notPlist->localizedDescription(), kZTMTextCannotVerifyToken); // the parser's own message
    for (auto script : {Script::nonDictionaryRoot(), Script::noResponse()}) {
        standin->script(Endpoint::Validate, script);
        auto [r2, malformed] = verify();
        ASSERT_TRUE(malformed);
        EXPECT_EQ(malformed->code(), kZTMErrorGeneral);
        EXPECT_EQ(malformed->failureReason(), kZTMTextMalformedResponse);
    }
}

TEST_F(ZFlowProtocolTest, AnOversizedReplyIsCutOffAndMalformed) {
    struct Case {
        Script script;
        std::string logged; // the size seen
    };
    // The cap is 4 MiB, 4 * 1024 * 1024 = 4194304 bytes. For the endless body the size reached
    // depends on how the data arrives, so just the start of the line is given. The declared length
    // of 3 GiB is refused from the header, so exactly 0 bytes are received. The size_t keeps the
    // shift from overflowing an int.
    const Case cases[] = {
        {Script::endlessBody(), "Reply is longer than the 4194304 bytes allowed, "},
        {Script::declaredLength(size_t{3} << 30),
         "Reply is longer than the 4194304 bytes allowed, 0 bytes of it received"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.logged);
        host->calls.clear();
        host->responses.clear();
        standin->clearRecord();
        standin->script(Endpoint::Authenticate, c.script);
        zenthra->authenticateWithRequest(request(), std::string("demo-password"));
        auto error = endError();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), kZTMErrorCannotVerifyToken);
        EXPECT_EQ(error->localizedDescription(), kZTMTextMalformedResponse);
        ASSERT_TRUE(error->underlyingError());
        EXPECT_EQ(error->underlyingError()->code(), kZTFHTTPMethodInvocationErrorReplyTooLong);
        // The log is not cleared between cases, so their order matters: the endless body's short
        // text would also match the line of the declared length if that came first.
        EXPECT_EQ(capture().count(c.logged), 1u);
        // Not a connection error: the body is not asked for again.
        EXPECT_EQ(standin->requestCount(Endpoint::Authenticate), 1u);
        EXPECT_FALSE(controller()->hasHandlersPool());
    }
    // The endless body was cut off before the cap was passed.
    const std::string prefix = "Reply is longer than the 4194304 bytes allowed, ";
    for (const auto &m : messages()) {
        if (m.rfind(prefix, 0) != 0)
            continue;
        // The number follows the prefix directly and stoull stops at the space after it, so "0
        // bytes of it received" reads as 0. Lines from both cases are checked.
        EXPECT_LE(std::stoull(m.substr(prefix.size())), kZTFHTTPMethodInvocationDefaultMaximumReplyLength);
    }
}

TEST_F(ZFlowProtocolTest, RotationInstallsTheNewKeyBeforeTheTicket) {
    auto provisioning = controller()->provisionManager();
    const std::string realm = testing_signon::kProductionRealm;
    // The built-in key has version "0"; the checks below compare against this starting point.
    ASSERT_EQ(provisioning->publicKeyVersionForRealm(realm), "0");
    // The same version again changes nothing.
    standin->script(Endpoint::Authenticate, Script::rotation(KeyId::Production));
    zenthra->authenticateWithRequest(request(), std::string("demo-password"));
    // The calls are not cleared in this test, so the three requests wait for 1, 2 and 3 ends in
    // turn.
    ASSERT_TRUE(pumpUntilEnds(1));
    EXPECT_EQ(provisioning->publicKeyVersionForRealm(realm), "0");

    standin->script(Endpoint::Authenticate, Script::rotation(KeyId::Next));
    zenthra->authenticateWithRequest(request(), std::string("demo-password"));
    ASSERT_TRUE(pumpUntilEnds(2));
    ASSERT_FALSE(host->responses.back()->error());
    EXPECT_EQ(provisioning->publicKeyVersionForRealm(realm), testing_signon::kNextKeyVersion);
    auto check = standin->verifyTicket(*host->responses.back()->token());
    EXPECT_TRUE(check.ok()) << check.message;
    // The next authentication uses the new key.
    zenthra->authenticateWithRequest(request(), std::string("demo-password"));
    ASSERT_TRUE(pumpUntilEnds(3));
    EXPECT_EQ(standin->requests().back().key, KeyId::Next);
}

TEST_F(ZFlowProtocolTest, RotationToAnUnanchoredOrUndecodableCertificateKeepsTheKey) {
    auto provisioning = controller()->provisionManager();
    const std::string realm = testing_signon::kProductionRealm;
    // A refused certificate costs the user nothing: the sign-in still ends with a ticket, the old
    // key stays, and one log line tells of the failed update.
    standin->script(Endpoint::Authenticate, Script::rotation(KeyId::Unanchored));
    zenthra->authenticateWithRequest(request(), std::string("demo-password"));
    ASSERT_TRUE(pumpUntilEnds(1));
    EXPECT_FALSE(host->responses.back()->error());
    EXPECT_EQ(provisioning->publicKeyVersionForRealm(realm), "0");
    EXPECT_EQ(capture().count("Failed to update DS Public Key certificate"), 1u);

    // Cleared so that the count of zero below speaks for the second reply alone.
    capture().clear();
    standin->script(Endpoint::Authenticate, Script::rotation(KeyId::Next, std::string("not a certificate")));
    zenthra->authenticateWithRequest(request(), std::string("demo-password"));
    ASSERT_TRUE(pumpUntilEnds(2));
    EXPECT_FALSE(host->responses.back()->error());
    EXPECT_EQ(provisioning->publicKeyVersionForRealm(realm), "0");
    // Text that does not decode is dropped without this log line, so the line marks a certificate
    // that was read but refused.
    EXPECT_EQ(capture().count("Failed to update DS Public Key certificate"), 0u);
}

TEST_F(ZFlowProtocolTest, ForegroundRelaunchSendsOnceAndReportsOnce) {
    auto release = std::make_shared<testing_http::Release>();
    standin->script(Endpoint::Authenticate, Script::held(release));
    zenthra->authenticateWithRequest(request(), std::string("demo-password"));
    ASSERT_TRUE(standin->waitForRequests(Endpoint::Authenticate, 1));
    // Going to the background and back while a reply is outstanding makes the library send the
    // request again; the wait below is for this second send.
    Panelry::Application::shared().enterBackground();
    Panelry::Application::shared().enterForeground();
    ASSERT_TRUE(standin->waitForRequests(Endpoint::Authenticate, 2));
    // The relaunched request is back in the pool: the indicator stays on.
    EXPECT_TRUE(Panelry::Application::shared().isNetworkActivityIndicatorVisible());
    // One handler, not two: the relaunch reuses the pool and counts as the second try of the same
    // request.
    EXPECT_EQ(controller()->handlers().size(), 1u);
    EXPECT_EQ(runningAuthentication()->tryCounter(), 2);
    ASSERT_TRUE(pumpUntilEnds(1));
    // The first reply is let go after the end has been reported, so if it still reached the
    // library it would show up as a second line in calls.
    release->release();
    ASSERT_TRUE(
        pumpUntil([] { return !Panelry::Application::shared().isNetworkActivityIndicatorVisible(); }));
    // The whole list is compared, so a second end or a dialog call fails the test as well. No
    // dialog lines are expected because the password was given with the request.
    EXPECT_EQ(host->calls, std::vector<std::string>{"end ticket"});
    EXPECT_EQ(standin->requestCount(Endpoint::Authenticate), 2u);
}

TEST_F(ZFlowProtocolTest, AWireRequestHasTheExactShape) {
    zenthra->authenticateWithRequest(request(), std::string("demo-password"));
    ASSERT_TRUE(pumpUntilEnds(1));
    auto sent = standin->requests().at(0);
    EXPECT_EQ(sent.header("Content-Type"), "text/x-xml-plist");
    ASSERT_TRUE(sent.request && sent.request->asDictionary());
    const auto &body = *sent.request->asDictionary();
    std::vector<std::string> keys;
    for (const auto &[k, v] : body)
        keys.push_back(k);
    // The full list of keys is compared, so an added key fails just as a missing one does.
    EXPECT_EQ(keys, (std::vector<std::string>{"pv", "t", "u", "za"}));
    // A value that is not text becomes an empty string, so it fails the comparison instead of
    // dereferencing an empty optional.
    EXPECT_EQ(body.at("pv").asText() ? *body.at("pv").asText() : "", "1.0");
    EXPECT_EQ(body.at("t").asText() ? *body.at("t").asText() : "", "0");
    EXPECT_NE(sent.body.find("<key>Version</key>"), std::string::npos);
    EXPECT_NE(sent.body.find("<string>2</string>"), std::string::npos);
}

TEST(ZFlowReplyParsing, ResponseWithDataTakesTheResponseDictionary) {
    auto xml = platform::plist::writeXML(platform::Value(platform::Value::Dictionary{
        {"Response", platform::Value(platform::Value::Dictionary{{"ec", platform::Value(0)}})}}));
    ASSERT_TRUE(xml);
    platform::Error error;
    // The outer Response level is stripped, so "ec" is found directly in the result.
    auto response = ZTMHTTPHandler::responseWithData(platform::Data(xml->begin(), xml->end()), &error);
    ASSERT_TRUE(response);
    EXPECT_EQ(ZTMHTTPHandler::errorCode(*response), 0);
    // The code is accepted as text too: "-20101" becomes the number -20101.
    EXPECT_EQ(ZTMHTTPHandler::errorCode({{"ec", platform::Value("-20101")}}), -20101);
}

TEST(ZFlowReplyParsing, DumpsShowLengthsInsteadOfSecrets) {
    // One value is data and the other is text; both must be shown by length, 3 bytes and 6 bytes.
    // "ec" is an ordinary number and is not checked here.
    platform::Value::Dictionary reply{{"ec", platform::Value(0)},
                                      {"pt", platform::Value(platform::Data{1, 2, 3})},
                                      {"ph", platform::Value("abcdef")}};
    auto text = ZTMHTTPHandler::redactedDescription(reply);
    EXPECT_NE(text.find("pt = <3 bytes>"), std::string::npos);
    EXPECT_NE(text.find("ph = <6 bytes>"), std::string::npos);
    EXPECT_EQ(text.find("abcdef"), std::string::npos);
}

TEST(ZFlowCertificateText, DpExtraction) {
    const auto &next = testing_signon::key(KeyId::Next);
    auto certificate = ZTMCertificateFromPEMText(next.certificatePEM);
    ASSERT_TRUE(certificate);
    // Reading the PEM text must give back the very bytes of the DER form, not merely something
    // that decodes.
    EXPECT_EQ(certificate->der(), platform::Data(next.certificateDER.begin(), next.certificateDER.end()));
    // Three ways to fail: no text, markers with nothing between them, and "AAAA", which is valid
    // base64 for three zero bytes but not a certificate.
    EXPECT_FALSE(ZTMCertificateFromPEMText(""));
    EXPECT_FALSE(ZTMCertificateFromPEMText("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----"));
    EXPECT_FALSE(ZTMCertificateFromPEMText("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----"));
}

TEST_F(ZFlowProtocolTest, AnUntrustedServerIsAGeneralFailure) {
    testing_signon::Standin::Options options;
    options.tls = true;
    options.trustTLS = false;
    auto untrusted = testing_signon::Standin::start(options);
    ASSERT_TRUE(untrusted->installIntoDeviceRoot());
    ZTMZenthra::resetSharedInstanceForTesting();
    zenthra = ZTMZenthra::sharedInstance();
    zenthra->setDelegate(host);
    zenthra->setIsUsingLocalTestEndPoint(false);
    zenthra->authenticateWithRequest(request(), std::string("demo-password"));
    auto error = endError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kZTMErrorGeneral);
    // No retry for a trust failure, and nothing reached the service.
    EXPECT_EQ(untrusted->requestCount(Endpoint::Authenticate), 0u);
    // The shorter text matches a retry line of any number, so zero means there was no retry at
    // all.
    EXPECT_EQ(capture().count("Re-try perform authentication"), 0u);
}

TEST_F(ZFlowProtocolTest, WithoutAnEnvelopeNothingIsSent) {
    // A built-in certificate that does not decode: the realm has no key to seal the token for.
    ASSERT_TRUE(platform::preferences::setValue(
        kZTMDefaultPublicKeyCertificatesKey,
        platform::Value(platform::Value::Dictionary{{"production", platform::Value("not a certificate")}}),
        kZTFLogPreferencesAppID));
    // No password is given, so the flow opens a dialog and the test signs in through it.
    zenthra->authenticate(request());
    dialog()->signIn("demo", "demo-password");
    // With a dialog open the failure is shown to the user in an alert, so the wait is for that
    // alert and not for an end at the host.
    ASSERT_TRUE(pumpUntil([] { return !Panelry::AlertView::visibleAlertViews().empty(); }));
    // The alert carries the error code as its tag, which lets the test tell which failure it
    // shows.
    EXPECT_EQ(Panelry::AlertView::visibleAlertViews().front()->tag(), kZTMErrorGeneral);
    EXPECT_EQ(standin->requestCount(), 0u);
    EXPECT_FALSE(Panelry::Application::shared().isNetworkActivityIndicatorVisible());
}

TEST_F(ZFlowProtocolTest, ATrustedServerUnderTheRealmAddressSignsIn) {
    testing_signon::Standin::Options options;
    // The trust option keeps its default here; the test above differs by turning it off.
    options.tls = true;
    auto trusted = testing_signon::Standin::start(options);
    ASSERT_TRUE(trusted->installIntoDeviceRoot());
    ZTMZenthra::resetSharedInstanceForTesting();
    zenthra = ZTMZenthra::sharedInstance();
    zenthra->setDelegate(host);
    zenthra->setIsUsingLocalTestEndPoint(false);
    zenthra->authenticateWithRequest(request(), std::string("demo-password"));
    ASSERT_TRUE(pumpUntilEnds(1));
    // The description is evaluated just when the check fails, so the error is there to be read.
    ASSERT_FALSE(host->responses.back()->error()) << host->responses.back()->error()->description();
    auto sent = trusted->requests().at(0);
    // The path shows that the address was built from the realm and not from the local test
    // endpoint.
    EXPECT_EQ(sent.path, "/ztmob/profileservice/authenticate");
    // The library was asked to judge the server and handled it. How often that happens depends on
    // the connection, so one line or more will do.
    EXPECT_GT(capture().count("Protection space authentication is requested"), 0u);
}
