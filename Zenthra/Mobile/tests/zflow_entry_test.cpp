// The entry object: one shared instance, its version, the delegate check, the request checks that
// end a sign-in or a verification at once, the hide error and the person identifier of a
// verification response.
#include "zflow_fixture.h"

#include <thread>

namespace {

// Implements what a delegate must, without adopting the protocol.
class NotADelegate : public ZTMObject {
public:
    // The names and parameters match the protocol's operations, so only the missing base class can
    // be the reason for a refusal.
    void zenthraAuthenticationDidEndWithResponse(ZTMZenthra &, const ZTMAuthenticationResponseRef &) {}
    Panelry::ViewControllerRef zenthraParentViewController(ZTMZenthra &) { return nullptr; }
};

// Overrides the sign-in end and the parent view controller only, so a verification result has no
// operation here to arrive at. ends counts sign-in reports, to show that a result doesn't take
// that way instead.
class HostWithoutVerification : public ZTMExternalZenthraDelegate {
public:
    void zenthraAuthenticationDidEndWithResponse(ZTMZenthra &,
                                                 const ZTMAuthenticationResponseRef &) override {
        ++ends;
    }
    Panelry::ViewControllerRef zenthraParentViewController(ZTMZenthra &) override { return nullptr; }
    int ends = 0;
};

} // namespace

TEST_F(ZFlowTest, RacingSharedInstanceGivesOneObject) {
    // The fixture already holds the shared object. Its delegate and reference are let go before
    // the reset, so the threads below compete to create a new one.
    zenthra->setDelegate(nullptr);
    zenthra.reset();
    ZTMZenthra::resetSharedInstanceForTesting();
    capture().clear();
    // The vector has its full size before the threads start and each writes its own slot, so no
    // lock is needed; the slots are read only after all threads have been joined.
    std::vector<std::shared_ptr<ZTMZenthra>> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = ZTMZenthra::sharedInstance(); });
    for (auto &t : threads)
        t.join();
    for (const auto &z : seen)
        EXPECT_EQ(z, seen[0]);
    EXPECT_EQ(seen[0]->version(), "2.5.1");
    // Equal pointers alone would not show a second object that was made and thrown away. The
    // single log entry does.
    EXPECT_EQ(capture().count("Creating shared instance of 2.5.1 version"), 1u);
    // The fixture's member is filled again, so whatever uses it after the test body finds a live
    // object.
    zenthra = ZTMZenthra::sharedInstance();
    EXPECT_EQ(ZTMZenthraPrivate::sharedInstance(), zenthra->privateController());
}

TEST_F(ZFlowTest, ADelegateThatDoesNotAdoptTheProtocolIsRefused) {
    try {
        // The call compiles, so the protocol can only be checked when it runs, and the refusal
        // comes as an exception.
        zenthra->setDelegate(std::make_shared<NotADelegate>());
        FAIL() << "no exception";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.kind(), "InvalidDelegateException");
        EXPECT_EQ(e.reason(), "Delegate does not conform to ZTMExternalZenthraDelegate protocol");
    }
    // The refused call must leave the earlier delegate in place, while null is a valid value that
    // clears it.
    EXPECT_EQ(zenthra->delegate(), host);
    zenthra->setDelegate(nullptr);
    EXPECT_EQ(zenthra->delegate(), nullptr);
}

TEST_F(ZFlowTest, TheDelegateIsNotRetained) {
    auto other = std::make_shared<HostWithoutVerification>();
    zenthra->setDelegate(other);
    std::weak_ptr<HostWithoutVerification> weak = other;
    // This was the only strong reference unless the entry object took one, so expiry shows that it
    // holds the delegate weakly. Asking for the delegate must then give null, not a dangling
    // pointer.
    other.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(zenthra->delegate(), nullptr);
    zenthra->cancelRequests(); // nobody to tell: nothing happens
}

TEST_F(ZFlowTest, VerificationRequestsAreCheckedBeforeAnythingIsSent) {
    struct Case {
        std::optional<int64_t> appID;
        std::string appIDKey;
        std::string token;
        const char *text;
    };
    // Each case spoils one value and keeps the other two filled: no app ID, an empty key, an empty
    // token. The first two share a text, the last has its own.
    for (const Case &c : {Case{std::nullopt, "key", "ZTMTKNx", kZTMTextInvalidParameters},
                          Case{4242, "", "ZTMTKNx", kZTMTextInvalidParameters},
                          Case{4242, "key", "", kZTMTextInvalidDataToken}}) {
        auto r = ZTMRequest::ticketVerificationRequest();
        r->setRealm(std::string(testing_signon::kProductionRealm));
        r->setAppID(c.appID);
        r->setAppIDKey(c.appIDKey);
        r->setToken(c.token);
        zenthra->verifyServiceTicket(r);
        // Nothing is pumped before this check, so the refusal must reach the host during the call
        // itself.
        ASSERT_FALSE(host->verifications.empty());
        auto error = host->verifications.back()->error();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), kZTMErrorInvalidParameters);
        EXPECT_EQ(error->localizedDescription(), c.text);
    }
    // The count covers all three cases: none of them may have reached the service.
    EXPECT_EQ(standin->requestCount(), 0u);
}

TEST_F(ZFlowTest, HideWithoutAKeptDialogIsAnErrorNotAReport) {
    // The error goes back to the caller as the return value. The host must hear nothing, since no
    // sign-in was under way that could end.
    auto error = zenthra->hideZenthraSignInDialog();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kZenthraMobileErrorDomain);
    EXPECT_EQ(error->code(), -200181);
    EXPECT_EQ(error->userInfo().count(platform::kLocalizedFailureReasonKey), 1u);
    EXPECT_EQ(error->failureReason(), "Improper call of the method. Zenthra SignIn dialog cannot be hidden.");
    EXPECT_TRUE(host->calls.empty());
}

TEST(ZTMTicketVerificationResponse, PersonDSIDReadsNumbersAndKeepsNegativeTexts) {
    struct Case {
        std::optional<platform::Value> pid;
        std::optional<platform::Value> expected;
    };
    // A number stays a number and the text "42" becomes one, but "-3" stays text because of its
    // sign. Without a "pid" there is no identifier at all.
    const std::vector<Case> cases{
        {platform::Value(42), platform::Value(42)},
        {platform::Value("42"), platform::Value(42ull)},
        {platform::Value("-3"), platform::Value("-3")},
        {std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        ZTMTicketVerificationResponseImpl response;
        platform::Value::Dictionary raw;
        if (c.pid)
            raw.emplace("pid", *c.pid);
        response.setRawResponseData(raw);
        auto got = response.personDSID();
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            // Comparing through asInt64 makes 42 and 42ull equal although one is signed and the
            // other not. isText then tells the text "-3" from a number.
            EXPECT_EQ(got->asInt64(), c.expected->asInt64());
            EXPECT_EQ(got->isText(), c.expected->isText());
        }
    }
}

TEST_F(ZFlowTest, VerificationOfAFreshTicketAnswersThePerson) {
    // A real sign-in comes first, because the verification needs a ticket that the service has
    // just issued.
    zenthra->authenticateWithRequest(request(), std::string("demo-password"));
    ASSERT_TRUE(pumpUntilEnds(1));
    auto ticket = host->responses[0]->token();
    ASSERT_TRUE(ticket);
    auto r = ZTMRequest::ticketVerificationRequest();
    r->setRealm(std::string(testing_signon::kProductionRealm));
    r->setAppID(testing_signon::demoApplication().appID);
    r->setAppIDKey(testing_signon::demoApplication().appIDKey);
    r->setUserName(std::string("demo"));
    r->setToken(*ticket);
    r->setUserInfo(std::string("mine"));
    zenthra->verifyServiceTicket(r);
    // A request that passes the local checks is answered later, so the loop has to be pumped here,
    // unlike for requests refused at once.
    ASSERT_TRUE(pumpUntil([&] { return !host->verifications.empty(); }));
    auto response = host->verifications[0];
    ASSERT_FALSE(response->error()) << response->error()->description();
    auto pid = response->personDSID();
    ASSERT_TRUE(pid);
    EXPECT_EQ(pid->asInt64(), testing_signon::demoAccount().pid);
    EXPECT_EQ(std::any_cast<std::string>(response->userInfo()), "mine");

    // A ticket that does not open: the service's code.
    r->setToken(std::string("ZTMTKNAAAA"));
    // The same request object is sent again with only its token changed, so the new outcome is due
    // to the token.
    zenthra->verifyServiceTicket(r);
    ASSERT_TRUE(pumpUntil([&] { return host->verifications.size() == 2; }));
    auto error = host->verifications[1]->error();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kZTMErrorCannotVerifyToken);
    // The first response brought "mine" back. The user info isn't set again before the second
    // call, and this response carries none.
    EXPECT_FALSE(host->verifications[1]->userInfo().has_value());
}

TEST_F(ZFlowTest, CancelledVerificationReportsCancelOnceWithItsUserInfo) {
    auto release = std::make_shared<testing_http::Release>();
    // The service takes the request but holds its answer, which keeps the verification open until
    // it is cancelled.
    standin->script(testing_signon::Endpoint::Validate, testing_signon::Script::held(release));
    auto r = ZTMRequest::ticketVerificationRequest();
    r->setRealm(std::string(testing_signon::kProductionRealm));
    r->setAppID(testing_signon::demoApplication().appID);
    r->setAppIDKey(testing_signon::demoApplication().appIDKey);
    r->setToken(std::string("ZTMTKNAAAA"));
    r->setUserInfo(7);
    zenthra->verifyServiceTicket(r);
    // Waits until the request has arrived, so the cancel meets one that is really under way.
    ASSERT_TRUE(standin->waitForRequests(testing_signon::Endpoint::Validate, 1));
    const auto before = platform::Clock::monotonic();
    // The reply is never released: the report comes from the cancel itself.
    zenthra->cancelRequests();
    // Checked straight after the cancel without pumping, so the report must be made within that
    // call.
    ASSERT_EQ(host->verifications.size(), 1u);
    auto error = host->verifications[0]->error();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kZTMErrorCanceledByApplication);
    // any_cast throws unless the type matches exactly; the 7 was stored as an int and must come
    // back as one.
    EXPECT_EQ(std::any_cast<int>(host->verifications[0]->userInfo()), 7);
    expectEndedWithoutTheReply(before);
    // Counted again after the wait, so that a second report arriving late would be noticed.
    EXPECT_EQ(host->verifications.size(), 1u);
}

TEST_F(ZFlowTest, AHostWithoutTheVerificationOperationGetsNothing) {
    auto plain = std::make_shared<HostWithoutVerification>();
    zenthra->setDelegate(plain);
    auto r = ZTMRequest::ticketVerificationRequest();
    r->setRealm(std::string(testing_signon::kProductionRealm));
    r->setAppID(testing_signon::demoApplication().appID);
    r->setAppIDKey(testing_signon::demoApplication().appIDKey);
    r->setToken(std::string("ZTMTKNAAAA"));
    zenthra->verifyServiceTicket(r);
    // The request is still sent, although this delegate can't receive the result.
    ASSERT_TRUE(standin->waitForRequests(testing_signon::Endpoint::Validate, 1));
    // There is no callback to wait for, so the end is seen by the network indicator going off.
    ASSERT_TRUE(
        pumpUntil([] { return !Panelry::Application::shared().isNetworkActivityIndicatorVisible(); }));
    // The result must not be passed off as the end of a sign-in either.
    EXPECT_EQ(plain->ends, 0);
}
