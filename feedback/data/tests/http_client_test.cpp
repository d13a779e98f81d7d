// PLRHTTPClient against a loopback server: status judging, the portal's error list, encodings,
// fixed headers, the plain-HTTP rule, the session-invalid seam and the background upload events.
#include "portal_test_support.h"

#include <PlumoraData/portal_errors.h>

#include <net/url_error.h>

#include <foundation/json.h>

#include <cmath>

using namespace plr_test;
using testing_http::Reply;

namespace {

// gtest builds a new fixture for each test, so no client is shared between tests. The member is
// initialised during construction, before any SetUp runs.
class HTTPClientTest : public PortalClientFixture {
protected:
    std::shared_ptr<PLRHTTPClient> client = PLRHTTPClient::make(PLRHTTPClientTypeDefault);
};

TEST_F(HTTPClientTest, JudgesOnlyTheFirstDigitOfTheStatus) {
    struct Case {
        int status;
        bool success;
    };
    // The 302 is a bare reply, unlike the Reply::redirect used further down, so there is nothing
    // to follow and it ends as an error with code 302.
    for (Case c : {Case{200, true}, Case{201, true}, Case{204, true}, Case{404, false}, Case{500, false},
                   Case{302, false}}) {
        std::string path = "/s" + std::to_string(c.status);
        // HTTP allows no content in a 204, so that case is served with an empty body.
        server->route("GET", path, Reply{c.status, {}, c.status == 204 ? "" : "body"});
        CallRecord call;
        client->dataForURL(url(path), call.dataHandler(), call.errorHandler());
        ASSERT_TRUE(call.wait());
        // Drained before counting, so that a second or wrong handler call arriving late would
        // still show in the counts.
        drain(client);
        EXPECT_EQ(call.successes(), c.success ? 1 : 0) << c.status;
        EXPECT_EQ(call.errors(), c.success ? 0 : 1) << c.status;
        if (!c.success) {
            platform::Error e = call.error();
            EXPECT_EQ(e.domain(), PLRHTTPErrorDomain);
            EXPECT_EQ(e.code(), c.status);
            EXPECT_EQ(textOf(e.userInfo().at(PLRHTTPErrorDataKey)), "body");
            EXPECT_EQ(e.userInfo().at(PLRHTTPErrorResponseKey)["statusCode"].asInt64(), c.status);
            // The body here is plain text, so the error must carry no list key at all, which
            // differs from carrying an empty list.
            EXPECT_FALSE(e.userInfo().contains(PLRSeedPortalErrorsKey));
        }
    }
}

TEST_F(HTTPClientTest, TurnsTheErrorListIntoPortalErrors) {
    struct Case {
        const char *body;
        // An empty vector and none are different expectations: {"errors":[]} gives a list of no
        // errors, while null, an object, a top-level array or unreadable text gives no list.
        std::optional<std::vector<std::pair<int64_t, std::string>>> errors; // none: no list key
    };
    const Case cases[] = {
        {R"({"errors":[]})", std::vector<std::pair<int64_t, std::string>>{}},
        {R"({"errors":null})", std::nullopt},
        {R"({"errors":{}})", std::nullopt},
        {"not json", std::nullopt},
        {R"([{"code":3}])", std::nullopt},
        // Elements: text code, missing message, null code, a non-object are dropped; a message that
        // is not text reads as "".
        {R"({"errors":[{"code":"16","message":"a"},{"code":16},{"code":null,"message":"b"},7,
                       {"code":16,"message":5},{"code":28,"message":"old"}]})",
         std::vector<std::pair<int64_t, std::string>>{{16, ""}, {28, "old"}}},
    };
    // Of the six elements in the last case four are dropped. {"code":16,"message":5} becomes (16,
    // "") and the final one stays (28, "old"), in their original order.
    for (const Case &c : cases) {
        server->route("GET", "/e", Reply{400, {}, c.body});
        CallRecord call;
        client->dataForURL(url("/e"), call.dataHandler(), call.errorHandler());
        ASSERT_TRUE(call.wait());
        platform::Error e = call.error();
        EXPECT_EQ(e.code(), 400) << c.body;
        auto errors = PLRPortalErrorsOfError(e);
        // Fatal, since the loop below dereferences c.errors on the strength of errors having a
        // value.
        ASSERT_EQ(errors.has_value(), c.errors.has_value()) << c.body;
        if (!errors)
            continue;
        ASSERT_EQ(errors->size(), c.errors->size()) << c.body;
        for (size_t i = 0; i < errors->size(); ++i) {
            EXPECT_EQ((*errors)[i].domain(), PLRErrorDomain);
            EXPECT_EQ((*errors)[i].code(), (*c.errors)[i].first);
            // The "?" makes a message that was not stored as text fail the comparison, so the
            // expected "" can only come from a real empty text.
            EXPECT_EQ((*errors)[i].userInfo().at("message").asText()
                          ? *(*errors)[i].userInfo().at("message").asText()
                          : "?",
                      (*c.errors)[i].second);
        }
    }
}

TEST_F(HTTPClientTest, JSONRequestsParseTheBodyOfASuccess) {
    server->route("GET", "/empty", Reply{200, {}, ""});
    server->route("GET", "/list", Reply{200, {}, R"([1,{"a":"b"}])"});
    CallRecord empty, list;
    client->jsonForURL(url("/empty"), empty.jsonHandler(), empty.errorHandler());
    client->jsonForURL(url("/list"), list.jsonHandler(), list.errorHandler());
    ASSERT_TRUE(empty.wait());
    ASSERT_TRUE(list.wait());
    // The status was a success, but an empty body is not JSON, so the call must end in the error
    // handler and never in both.
    EXPECT_EQ(empty.errors(), 1);
    EXPECT_EQ(empty.error().domain(), platform::kGeneralErrorDomain);
    EXPECT_EQ(empty.error().code(), platform::kPropertyListReadCorruptError);
    EXPECT_EQ(list.successes(), 1);
    EXPECT_EQ(list.value(), platform::Value::array({1, platform::Value::dictionary({{"a", "b"}})}));
}

TEST_F(HTTPClientTest, SendsTheFixedHeadersAndEncodedBodies) {
    // One route for any method, so the POST, both PUTs and the DELETE are all recorded under the
    // same path.
    server->route("*", "/p", Reply{204, {}, ""});
    auto params = platform::Value::dictionary(
        {{"b", "x y"}, {"A", platform::Value::dictionary({{"k", platform::Value::array({"1", "2"})}})}});
    CallRecord json, form, none, del;
    client->postToURL(url("/p"), params, PLRParameterEncodingJSON, json.dataHandler(), json.errorHandler());
    // Each request is awaited before the next is sent; the indexes into requests() further down
    // rely on that order.
    ASSERT_TRUE(json.wait());
    client->putToURL(url("/p"), params, PLRParameterEncodingForm, form.dataHandler(), form.errorHandler());
    ASSERT_TRUE(form.wait());
    // No parameters at all, as opposed to an empty dictionary; this request must go out without a
    // body.
    client->putToURL(url("/p"), std::nullopt, PLRParameterEncodingJSON, none.dataHandler(),
                     none.errorHandler());
    ASSERT_TRUE(none.wait());
    client->deleteResourceAtURL(url("/p"), del.dataHandler(), del.errorHandler());
    ASSERT_TRUE(del.wait());

    auto requests = server->requests();
    ASSERT_EQ(requests.size(), 4u);
    auto fixed = PLRHTTPClient::fixedHeaders();
    ASSERT_EQ(fixed.size(), 2u);
    EXPECT_EQ(fixed[0], std::make_pair(std::string("X-SP-API"), std::string("1")));
    EXPECT_EQ(fixed[1].first, "User-Agent");
    for (const auto &r : requests) {
        EXPECT_EQ(r.header("X-SP-API"), "1");
        EXPECT_EQ(r.header("User-Agent"), PLRHTTPClient::userAgent());
    }
    EXPECT_EQ(requests[0].method, "POST");
    // Keys come out sorted, "A" before "b", although the dictionary was written the other way
    // round. That keeps the body text predictable.
    EXPECT_EQ(requests[0].body, R"({"A":{"k":["1","2"]},"b":"x y"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(requests[1].method, "PUT");
    // Nesting is flattened by extending the key: A holds k, k holds a list, so each element gives
    // its own A[k][]= pair. A space is written as %20, not as a plus sign.
    EXPECT_EQ(requests[1].body, "A[k][]=1&A[k][]=2&b=x%20y");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(requests[2].body, "");
    // Without a body there is no type to announce, but the length is still sent as 0.
    EXPECT_FALSE(requests[2].header("Content-Type"));
    EXPECT_EQ(requests[2].header("Content-Length"), "0");
    EXPECT_EQ(requests[3].method, "DELETE");
    EXPECT_FALSE(requests[3].header("Content-Type"));
}

TEST(HTTPClientEncoding, FormPercentAndUserAgentTexts) {
    auto body = PLRHTTPClient::_formEncodedBodyForDictionary(platform::Value::dictionary(
        {{"b", "x y"}, {"A", platform::Value::dictionary({{"k", platform::Value::array({"1", "2"})}})}}));
    EXPECT_EQ(std::string(body.begin(), body.end()), "A[k][]=1&A[k][]=2&b=x%20y");
    // Keys sort case-insensitively; keys are encoded, the brackets stay literal; numbers and
    // booleans read as their descriptions.
    body = PLRHTTPClient::_formEncodedBodyForDictionary(
        platform::Value::dictionary({{"a&b", platform::Value::dictionary({{"k=", true}})},
                                     {"B", 12},
                                     {"c", platform::Value::array({1.5})}}));
    // "a&b" becomes a%26b and its inner key "k=" becomes [k%3D], with true written as 1. Byte
    // order would put "B" first; ignoring case puts it between a and c.
    EXPECT_EQ(std::string(body.begin(), body.end()), "a%26b[k%3D]=1&B=12&c[]=1.5");
    // The accented letter is two bytes in UTF-8 and each is escaped on its own, giving %C3%A9. The
    // slash is escaped too, while the tilde stays as it is.
    EXPECT_EQ(PLRStringByPercentEncodingForHTTP("a b/\xC3\xA9~"), "a%20b%2F%C3%A9~");
    EXPECT_EQ(PLRStringByPercentEncodingForHTTP(":/?#[]@!$&'()*+,;="),
              "%3A%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D");
    EXPECT_EQ(PLRHTTPClient::userAgentFor("2.0", "8.1", "12B411"),
              "Plumora/2.0 (Velomar 8.1 (Build 12B411))");
    // The content type falls back to the form one for the value 7, so this function gives an
    // answer even where no named encoding is passed.
    EXPECT_EQ(PLRHTTPClient::contentTypeForParameterEncoding(7),
              "application/x-www-form-urlencoded; charset=utf-8");
    // Two separate questions are asked of the result: ok() says that encoding did not fail, and
    // has_value() says whether there is a body. For the value 3 it succeeds with no body.
    auto other = PLRHTTPClient::bodyDataForParameters(platform::Value::dictionary({{"a", 1}}), 3);
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(other->has_value());
}

TEST_F(HTTPClientTest, UnencodableParametersFailOnAGlobalQueueAndSendNothing) {
    // JSON has no form for a date or for NaN, and the last case is a bare text where the
    // parameters should be a container.
    const platform::Value unencodable[] = {
        platform::Value::dictionary({{"when", platform::Value(platform::Date{0})}}),
        platform::Value::dictionary({{"n", std::nan("")}}),
        platform::Value("scalar"),
    };
    for (const auto &params : unencodable) {
        CallRecord call;
        client->postToURL(url("/p"), params, PLRParameterEncodingJSON, call.dataHandler(),
                          call.errorHandler());
        ASSERT_TRUE(call.wait());
        EXPECT_EQ(call.errors(), 1);
        // The failure is known before anything is sent, yet the handler must still not run on the
        // calling thread, so a caller never re-enters its own code from inside postToURL.
        EXPECT_NE(call.errorThread(), std::this_thread::get_id());
        ASSERT_TRUE(call.errorQueue());
        EXPECT_EQ(call.errorQueue()->kind(), platform::Queue::Kind::Global);
    }
    // Checked once after the loop, so it covers all three cases together.
    EXPECT_EQ(server->requestCount(), 0u);
}

TEST_F(HTTPClientTest, PlainHTTPOutsideLoopbackFailsWithUnsupportedURL) {
    // The first hop goes to the loopback server, where plain HTTP is allowed; only the target of
    // the redirect breaks the rule. The rule therefore has to be applied again on redirects and
    // not just to the URL the caller passed.
    server->route("GET", "/away", Reply::redirect(302, "http://portal.example.com/x"));
    CallRecord direct, redirected;
    client->dataForURL(*platform::URL::fromString("http://portal.example.com/x"), direct.dataHandler(),
                       direct.errorHandler());
    client->dataForURL(url("/away"), redirected.dataHandler(), redirected.errorHandler());
    ASSERT_TRUE(direct.wait());
    ASSERT_TRUE(redirected.wait());
    for (const CallRecord *call : {&direct, &redirected}) {
        EXPECT_EQ(call->errors(), 1);
        EXPECT_TRUE(call->error().is(platform::kURLErrorDomain, platform::net::URLErrorUnsupportedURL))
            << call->error().description();
    }
    // The one request is the one for /away.
    EXPECT_EQ(server->requestCount(), 1u);
}

// The login manager's side of the seam, reduced to what the client must honour.
TEST_F(HTTPClientTest, AnAcceptedCarrierEndsThroughItsReplay) {
    // Atomic because the route's handler is called by the server while the test thread is running.
    std::atomic<int> replies{0};
    // The first request is answered with a 401 that lists code 16 twice, and every later one with
    // a 200 and "fresh", so a replay can succeed.
    server->route("GET", "/data", [&](const testing_http::RecordedRequest &) {
        if (replies++ == 0)
            return Reply{401, {}, R"({"errors":[{"code":16,"message":"a"},{"code":16,"message":"b"}]})"};
        return Reply{200, {}, "fresh"};
    });
    std::vector<std::shared_ptr<PLRBoxedRequest>> boxes;
    std::vector<std::optional<platform::Error>> announced;
    NotificationWait invalid(PLRSessionDidBecomeInvalidNotification, [&](const platform::Notification &n) {
        auto box = PLRBoxedRequest::fromNotification(n);
        announced.push_back(PLRBoxedRequest::errorFromNotification(n));
        // Accepting happens inside the observer, while the notification is being delivered. From
        // then on the box is responsible for ending the call.
        if (!box->isReplay())
            box->accept();
        boxes.push_back(box);
    });
    CallRecord call;
    client->dataForURL(url("/data"), call.dataHandler(), call.errorHandler());
    ASSERT_TRUE(invalid.wait());
    drain(client);
    // Neither handler may have run: the accepted call stays open until its box is replayed.
    EXPECT_EQ(call.successes() + call.errors(), 0);
    // Two entries with code 16 in one reply still make a single announcement.
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_TRUE(announced[0]);
    EXPECT_EQ(announced[0]->code(), 16);
    // The notification carries the portal error, code 16, whereas the box keeps the whole HTTP
    // failure, code 401, with both portal errors inside it.
    EXPECT_EQ(boxes[0]->failure().code(), 401);
    EXPECT_EQ(PLRPortalErrorsOfError(boxes[0]->failure())->size(), 2u);

    // Sends the request a second time and gets the 200. The outcome goes to the handlers given to
    // dataForURL, which is why the same call record is awaited.
    client->replayBoxedRequest(boxes[0]);
    ASSERT_TRUE(call.wait());
    drain(client);
    EXPECT_EQ(call.successes(), 1);
    EXPECT_EQ(call.errors(), 0);
    EXPECT_EQ(call.text(), "fresh");
    EXPECT_EQ(invalid.count(), 1u);
}

TEST_F(HTTPClientTest, AReplayMetByCode16GetsItsErrorHandlerAndAnnouncesNothing) {
    server->route("GET", "/data", Reply{401, {}, R"({"errors":[{"code":16,"message":"gone"}]})"});
    NotificationWait invalid(PLRSessionDidBecomeInvalidNotification);
    CallRecord call;
    // Built by hand instead of taken from a notification, so the replay is the only request of
    // this test and the 401 is its direct answer.
    auto box = std::make_shared<PLRBoxedRequest>(platform::net::URLRequest(url("/data")), call.dataHandler(),
                                                 call.errorHandler());
    client->replayBoxedRequest(box);
    ASSERT_TRUE(call.wait());
    drain(client);
    EXPECT_EQ(call.errors(), 1);
    EXPECT_EQ(call.error().code(), 401);
    // Announcing a replay's failure could start another round of accepting and replaying, so a
    // replay ends in its error handler instead.
    EXPECT_EQ(invalid.count(), 0u);
}

TEST_F(HTTPClientTest, AnUnacceptedAnnouncementStillReachesTheErrorHandler) {
    server->route("GET", "/data", Reply{401, {}, R"({"errors":[{"code":16,"message":"gone"}]})"});
    // This observer only counts and accepts nothing, so the client has to finish the call itself.
    NotificationWait invalid(PLRSessionDidBecomeInvalidNotification);
    CallRecord call;
    client->dataForURL(url("/data"), call.dataHandler(), call.errorHandler());
    ASSERT_TRUE(call.wait());
    drain(client);
    EXPECT_EQ(invalid.count(), 1u);
    EXPECT_EQ(call.errors(), 1);
    // The handler receives the HTTP error, and code 16 is found in the list it carries.
    EXPECT_TRUE(PLRErrorHasPortalErrorCode(call.error(), 16));
}

class BackgroundClientTest : public PortalClientFixture {
protected:
    // The file is written through the test root, while the URL names the plain device path. The
    // size of 4096 bytes is compared with what the server received at the end of the test.
    platform::URL archive() {
        root().writeFile("/var/mobile/archive.tgz", std::string(4096, 'z'));
        return platform::URL::fileURL("/var/mobile/archive.tgz");
    }
};

TEST_F(BackgroundClientTest, UploadOutcomesArePostedByStatus) {
    auto client = PLRHTTPClient::make(PLRHTTPClientTypeBackground);
    server->route("POST", "/ok", Reply{200, {}, "fine"});
    server->route("POST", "/bad", Reply{500, {}, "broken"});
    // All three observers are in place before a task is resumed, so no early notification can be
    // missed.
    NotificationWait succeeded(PLRUploadSucceededNotification), failed(PLRUploadFailedNotification);
    NotificationWait progress(PLRUploadProgressNotification);

    platform::net::URLRequest ok(url("/ok"));
    ok.setHTTPMethod("POST");
    auto okTask = client->beginUploadWithRequest(ok, archive());
    ASSERT_TRUE(okTask);
    // The returned task does not run until the caller resumes it, which leaves time to note which
    // task it is.
    okTask->resume();
    ASSERT_TRUE(succeeded.wait());
    // The notification's object is the task itself, and that is how an observer tells several
    // uploads apart.
    EXPECT_EQ(succeeded.seen()[0].object, okTask.get());
    EXPECT_GE(progress.count(), 1u);

    platform::net::URLRequest bad(url("/bad"));
    bad.setHTTPMethod("POST");
    auto badTask = client->beginUploadWithRequest(bad, archive());
    ASSERT_TRUE(badTask);
    badTask->resume();
    ASSERT_TRUE(failed.wait());
    EXPECT_EQ(failed.seen()[0].object, badTask.get());
    // The error travels in userInfo as a plain value and has to be turned back into an Error
    // before its domain and code can be read.
    auto error = platform::Error::fromValue(failed.seen()[0].userInfo[PLRNotificationErrorKey]);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), PLRHTTPErrorDomain);
    EXPECT_EQ(error->code(), 500);
    EXPECT_TRUE(error->userInfo().contains(PLRHTTPErrorResponseKey));
    // Still one after the second upload, so the 500 was not reported as a success as well.
    EXPECT_EQ(succeeded.count(), 1u);
    // Index 0 is the upload to /ok, because the second one was started only after the first had
    // succeeded.
    EXPECT_EQ(server->requests()[0].bodyLength, 4096u);

    // Plain HTTP to a host outside loopback is refused at once: there is no task to resume.
    platform::net::URLRequest refused(*platform::URL::fromString("http://submissions.example.com/x"));
    EXPECT_FALSE(client->beginUploadWithRequest(refused, archive()));
}

} // namespace
